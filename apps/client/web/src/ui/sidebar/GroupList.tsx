import type { GroupRecord } from "../../stores/groupStore";
import { SectionHeader, SidebarRow, UnreadBadge } from "./sidebarRows";
import type { SidebarSelection } from "./sidebarSelection";

/** The known groups: the unread count while any is unread, else the member count. */
export function GroupList(props: { groups: readonly GroupRecord[]; selection: SidebarSelection }) {
  const { selection } = props;
  return (
    <section className="sidebar-section" aria-label="Groups">
      <SectionHeader>groups</SectionHeader>
      <ul className="sidebar-list">
        {props.groups.map((group) => {
          const unread = selection.unread(group.id);
          return (
            <SidebarRow
              key={group.id}
              selected={selection.selectedId === group.id}
              onSelect={() => {
                selection.selectEntry(group.id);
              }}
              leading={
                <span className="group-mark" aria-hidden="true">
                  #
                </span>
              }
              label={
                <span className={unread > 0 ? "peer-name peer-name--unread" : "peer-name"}>
                  {group.name}
                </span>
              }
              trailing={
                unread > 0 ? (
                  <UnreadBadge count={unread} />
                ) : (
                  <span
                    className="member-count"
                    role="img"
                    aria-label={`${group.members.length} members`}
                  >
                    {group.members.length}
                  </span>
                )
              }
            />
          );
        })}
      </ul>
    </section>
  );
}
