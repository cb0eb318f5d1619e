// @vitest-environment jsdom
import { act } from "react";
import { createRoot } from "react-dom/client";
import { afterEach, describe, expect, it, vi } from "vitest";
import type { Invoke } from "../../src/native/bridgeMessages";
import { createMessagingSession } from "../../src/messaging/messagingSession";
import { GroupTooLargeError } from "../../src/messaging/groupMessaging";
import type { GroupRecord } from "../../src/stores/groupStore";
import { AppSessionProvider } from "../../src/ui/app/appSession";
import { GroupView } from "../../src/ui/group/GroupView";
import { memberName, NO_LONGER_MEMBER_TEXT } from "../../src/ui/group/groupViewRules";
import { groupToCreate, offersNewGroup } from "../../src/ui/sidebar/newGroupRules";
import { NewGroupDialog } from "../../src/ui/sidebar/NewGroupDialog";

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

const ME = "a".repeat(64);
const BOB = "b".repeat(64);
const CAROL = "c".repeat(64);
const DAVE = "d".repeat(64);
const GROUP = "01GROUP0000000000000000000";
const OLD_KEY = "1".repeat(64);
const NEW_KEY = "2".repeat(64);

// Group bodies open only with the key they were sealed with; every other command answers nothing.
const sealedWith: Record<string, [string, string]> = {
  "0e1d": [OLD_KEY, "before the rotation"],
  "0f2e": [NEW_KEY, "after the rotation"],
};
const coreInvoke: Invoke = <T,>(name: string, args?: Record<string, unknown>) => {
  if (name !== "decrypt_group_message") return Promise.resolve(null as T);
  const sealed = sealedWith[args?.ciphertextHex as string];
  return sealed && sealed[0] === args?.keyHex
    ? Promise.resolve(sealed[1] as T)
    : Promise.reject(new Error("decrypt failed"));
};

function fakeSession(group: GroupRecord) {
  const running = createMessagingSession(coreInvoke, { messaging: { web: undefined } });
  const identity = { public_key: ME, fingerprint: ME.slice(-6), display_name: "alice" };
  running.session.identityRef.current = identity;
  running.session.state.update({
    identity,
    peers: [
      { peerId: ME, displayName: "alice", fingerprint: "" },
      { peerId: BOB, displayName: "bob on the relay", fingerprint: "" },
    ],
  });
  running.stores.messages.setDisplayName(CAROL, "carol");
  running.stores.groups.addInvitedGroup(group);
  return running;
}

function received(id: string, body: string, encrypted: boolean) {
  return {
    id,
    senderPeerId: BOB,
    senderName: "bob's own name",
    recipientPeerId: GROUP,
    body,
    encrypted,
    timestamp: Date.now(),
    messageType: "text" as const,
  };
}

/** Lets the idle-time decryption run and the view redraw. */
async function settle() {
  await act(async () => {
    await new Promise((resolve) => setTimeout(resolve, 5));
  });
}

function button(container: HTMLElement, name: string) {
  return [...container.querySelectorAll("button")].find(
    (b) => b.getAttribute("aria-label") === name || b.textContent === name,
  );
}

describe("group view", () => {
  const container = document.createElement("div");
  document.body.appendChild(container);
  afterEach(() => {
    container.innerHTML = "";
  });

  function show(running: ReturnType<typeof fakeSession>, group: GroupRecord, onBack = () => {}) {
    const root = createRoot(container);
    const render = (record: GroupRecord) => {
      act(() => {
        root.render(
          <AppSessionProvider value={running}>
            <GroupView group={record} onBack={onBack} sidebarOpen onOpenSidebar={() => {}} />
          </AppSessionProvider>,
        );
      });
    };
    render(group);
    return { root, render };
  }

  it("opens bodies once a key arrives, and with the earlier key after a rotation", async () => {
    const group = { id: GROUP, name: "ferns", members: [ME, BOB], creatorPeerId: BOB };
    const running = fakeSession(group);
    const { messages, groups } = running.stores;
    messages.addMessage(received("01A", "0e1d", true));
    const { root } = show(running, group);
    await settle();
    const bodies = () =>
      [...container.querySelectorAll(".message-row__body")].map((row) => row.textContent);
    const encryptedMark = () =>
      [...container.querySelectorAll(".conversation-header__tag")].find(
        (tag) => tag.textContent === "encrypted",
      );

    // No key yet: the stored body, and no "encrypted" mark.
    expect(bodies()).toEqual(["0e1d"]);
    expect(encryptedMark()).toBeUndefined();

    await act(() => groups.setGroupKey(GROUP, OLD_KEY));
    await settle();
    expect(bodies()).toEqual(["before the rotation"]);
    expect(encryptedMark()?.getAttribute("title")).toContain("Shared group key");

    // A rotation: the new message opens with the new key, the old one still with the old key.
    await act(() => groups.setGroupKey(GROUP, NEW_KEY));
    act(() => {
      messages.addMessage(received("01B", "0f2e", true));
      messages.flushChanges();
    });
    await settle();
    expect(bodies()).toEqual(["before the rotation", "after the rotation"]);
    act(() => {
      root.unmount();
    });
  });

  it("names members, offers Remove only to the creator, and confirms leaving with the focus", async () => {
    const cases: [string, string, string[]][] = [
      ["creator", ME, ["Remove bob on the relay", "Remove carol", `Remove Unknown (dddddd)`]],
      ["member", BOB, []],
    ];
    for (const [who, creatorPeerId, removes] of cases) {
      const group = { id: GROUP, name: "ferns", members: [ME, BOB, CAROL, DAVE], creatorPeerId };
      const running = fakeSession(group);
      const remove = vi.spyOn(running.messaging, "removeGroupMember").mockResolvedValue();
      const leave = vi.spyOn(running.messaging, "leaveGroup").mockResolvedValue();
      const onBack = vi.fn();
      const { root } = show(running, group, onBack);
      await settle();

      const toggle = button(container, "Toggle member list");
      expect(toggle?.textContent, who).toBe("4 members");
      act(() => {
        toggle?.click();
      });
      const names = [...container.querySelectorAll(".group-members__name")].map(
        (name) => name.textContent,
      );
      expect(names, who).toEqual(["alice", "bob on the relay", "carol", "Unknown (dddddd)"]);
      const removeLabels = [...container.querySelectorAll(".group-members__remove")].map((b) =>
        b.getAttribute("aria-label"),
      );
      expect(removeLabels, who).toEqual(removes);
      if (removes.length > 0) {
        act(() => {
          button(container, "Remove carol")?.click();
        });
        expect(remove).toHaveBeenCalledWith(GROUP, CAROL);
      }

      // "no" gives the focus back to "Leave group"; "yes" leaves and goes back.
      act(() => {
        button(container, "Leave group")?.click();
      });
      expect(container.textContent).toContain("Leave this group?");
      expect(document.activeElement?.textContent).toBe("no");
      act(() => {
        button(container, "no")?.click();
      });
      expect(document.activeElement?.textContent).toBe("Leave group");
      act(() => {
        button(container, "Leave group")?.click();
      });
      await act(async () => {
        button(container, "yes")?.click();
        await Promise.resolve();
      });
      expect(leave).toHaveBeenCalledWith(GROUP);
      expect(onBack).toHaveBeenCalledOnce();
      act(() => {
        root.unmount();
      });
      container.innerHTML = "";
    }
  });

  it("clears unread and sends receipts on open and on window focus; sends with the reply", async () => {
    const group = { id: GROUP, name: "ferns", members: [ME, BOB], creatorPeerId: ME };
    const running = fakeSession(group);
    const { messages } = running.stores;
    messages.addMessage(received("01A", "plain words", false));
    messages.unread.increment(GROUP);
    const receipts = vi.spyOn(running.messaging, "sendGroupReadReceipts");
    const send = vi.spyOn(running.messaging, "sendGroupMessage").mockResolvedValue();
    const { root } = show(running, group);
    await settle();
    expect(container.textContent).toContain("bob on the relay");
    expect(messages.unread.get(GROUP)).toBe(0);
    const opened = receipts.mock.calls.length;
    expect(opened).toBeGreaterThan(0);

    messages.unread.increment(GROUP);
    act(() => {
      window.dispatchEvent(new Event("focus"));
    });
    expect(messages.unread.get(GROUP)).toBe(0);
    expect(receipts.mock.calls.length).toBe(opened + 1);
    expect(receipts).toHaveBeenLastCalledWith(GROUP);

    act(() => {
      button(container, "Reply to message")?.click();
    });
    expect(container.querySelector(".reply-bar__text")?.textContent).toBe(
      "Replying to bob on the relay: plain words",
    );
    const field = container.querySelector("textarea");
    if (!field) throw new Error("no composer");
    expect(field.placeholder).toBe("Message ferns...");
    const value = Object.getOwnPropertyDescriptor(HTMLTextAreaElement.prototype, "value");
    act(() => {
      value?.set?.call(field, "  hello all  ");
      field.dispatchEvent(new Event("input", { bubbles: true }));
    });
    act(() => {
      button(container, "send")?.click();
    });
    expect(send).toHaveBeenCalledWith(GROUP, "hello all", "01A");
    act(() => {
      root.unmount();
    });
  });

  it("says the user is no longer a member in place of the composer", async () => {
    const group = { id: GROUP, name: "ferns", members: [ME, BOB], creatorPeerId: BOB };
    const running = fakeSession(group);
    const { render, root } = show(running, group);
    await settle();
    expect(container.querySelector("textarea")).not.toBeNull();
    expect(container.textContent).toContain("No messages yet. Say something to the group.");

    await act(() => running.stores.groups.removeMemberLocally(GROUP, ME));
    render(running.stores.groups.getGroup(GROUP) as GroupRecord);
    expect(container.querySelector("textarea")).toBeNull();
    expect(container.textContent).toContain(NO_LONGER_MEMBER_TEXT);
    expect(button(container, "Toggle member list")?.textContent).toBe("1 member");
    act(() => {
      root.unmount();
    });
  });
});

describe("group naming and the new-group form", () => {
  it("names a member by the local name, the relay's name, then the name directory", () => {
    const naming = {
      localPeerId: ME,
      localName: "alice",
      peers: [
        { peerId: BOB, displayName: "bob online", fingerprint: "" },
        { peerId: CAROL, displayName: "", fingerprint: "" },
      ],
      displayNameOrUnknown: (peerId: string) => `directory ${peerId.slice(-1)}`,
    };
    const cases: [string, string][] = [
      [ME, "alice"],
      [BOB, "bob online"],
      // Listed on the relay without a name: the directory's.
      [CAROL, "directory c"],
      [DAVE, "directory d"],
    ];
    for (const [peerId, name] of cases) expect(memberName(peerId, naming)).toBe(name);
  });

  it("offers a group only with more than one peer listed, and creates only with a name and a peer", () => {
    const peer = (peerId: string) => ({ peerId, displayName: peerId.slice(0, 1), fingerprint: "" });
    expect(offersNewGroup([peer(ME)])).toBe(false);
    expect(offersNewGroup([peer(ME), peer(BOB)])).toBe(true);
    const candidates = [peer(BOB), peer(CAROL), peer(DAVE)];
    const cases: [string, string, string[], ReturnType<typeof groupToCreate>][] = [
      ["blank name", "   ", [BOB], null],
      ["nobody chosen", "ferns", [], null],
      [
        "trimmed, in the list's order",
        "  ferns ",
        [DAVE, BOB],
        { name: "ferns", peerIds: [BOB, DAVE] },
      ],
      ["a peer gone from the list", "ferns", [ME], null],
    ];
    for (const [name, text, chosen, wanted] of cases) {
      expect(groupToCreate(text, new Set(chosen), candidates), name).toEqual(wanted);
    }
  });

  it("keeps the form open with the refusal shown, and closes it once the group is made", async () => {
    const container = document.createElement("div");
    document.body.appendChild(container);
    const onClose = vi.fn();
    const onCreate = vi
      .fn()
      .mockRejectedValueOnce(new GroupTooLargeError(300))
      .mockResolvedValueOnce(undefined);
    const root = createRoot(container);
    act(() => {
      root.render(
        <NewGroupDialog
          candidates={[{ peerId: BOB, displayName: "bob", fingerprint: "" }]}
          onCreate={onCreate}
          onClose={onClose}
        />,
      );
    });
    const field = container.querySelector<HTMLInputElement>('input[aria-label="Group name"]');
    if (!field) throw new Error("no name field");
    expect(document.activeElement).toBe(field);
    const value = Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, "value");
    act(() => {
      value?.set?.call(field, "ferns");
      field.dispatchEvent(new Event("input", { bubbles: true }));
    });
    const create = () => button(container, "create") as HTMLButtonElement;
    expect(create().disabled).toBe(true);
    act(() => {
      container.querySelector<HTMLInputElement>('input[type="checkbox"]')?.click();
    });
    expect(create().disabled).toBe(false);

    await act(async () => {
      create().click();
      await Promise.resolve();
    });
    expect(onCreate).toHaveBeenLastCalledWith("ferns", [BOB]);
    expect(container.querySelector('[role="alert"]')?.textContent).toMatch(/at most 255 peers/);
    expect(onClose).not.toHaveBeenCalled();

    await act(async () => {
      create().click();
      await Promise.resolve();
    });
    expect(onClose).toHaveBeenCalledOnce();
    act(() => {
      root.unmount();
    });
    container.remove();
  });
});
