import { useState } from "react";
import {
  notificationsEnabled,
  setNotificationsEnabled,
  setSoundsEnabled,
  soundsEnabled,
} from "../../messaging/notificationPreferences";
import { SettingsSection } from "./SettingsSection";

/** The desktop-notification and notification-sound switches, each stored on every click. */
export function NotificationsSection(props: { appleTouch: boolean }) {
  const [notify, setNotify] = useState(() => notificationsEnabled());
  const [sounds, setSounds] = useState(() => soundsEnabled());
  return (
    <SettingsSection title="Notifications">
      <label className="check-row">
        <input
          type="checkbox"
          checked={notify}
          onChange={() => {
            setNotificationsEnabled(!notify);
            setNotify(!notify);
          }}
        />
        <span>{props.appleTouch ? "Notifications" : "Desktop notifications"}</span>
      </label>
      <label className="check-row">
        <input
          type="checkbox"
          checked={sounds}
          onChange={() => {
            setSoundsEnabled(!sounds);
            setSounds(!sounds);
          }}
        />
        <span>Notification sounds</span>
      </label>
    </SettingsSection>
  );
}
