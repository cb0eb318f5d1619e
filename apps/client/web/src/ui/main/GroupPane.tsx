import { useAppSession, useStoreVersions } from "../app/appSession";
import { PaneHeader } from "./PaneHeader";
import "./mainScreen.css";

/** A known group: its name and member count (its conversation view comes with group messaging). */
export function GroupPane(props: {
  groupId: string;
  sidebarOpen: boolean;
  onOpenSidebar: () => void;
}) {
  const { stores } = useAppSession();
  useStoreVersions(stores.groups.changes);
  const group = stores.groups.getGroup(props.groupId);
  const members = group?.members.length ?? 0;
  return (
    <section className="pane" aria-label="Group">
      <PaneHeader
        title={group?.name ?? props.groupId.slice(-6)}
        sidebarOpen={props.sidebarOpen}
        onOpenSidebar={props.onOpenSidebar}
      />
      <div className="pane__body">
        <p className="muted">
          {members} {members === 1 ? "member" : "members"}
        </p>
      </div>
    </section>
  );
}
