import { useState } from "react";
import { PaneHeader } from "../main/PaneHeader";
import { useFocusReturn } from "../common/focusScope";
import { AudioDevicesSection } from "./AudioDevicesSection";
import { ClearMessagesSection } from "./ClearMessagesSection";
import { CrashReportingSection } from "./CrashReportingSection";
import { DangerZoneSection } from "./DangerZoneSection";
import { DiscoveryNodesSection } from "./DiscoveryNodesSection";
import { DisplayNameSection } from "./DisplayNameSection";
import { IdentitySection } from "./IdentitySection";
import { NotificationsSection } from "./NotificationsSection";
import { RotateIdentitySection } from "./RotateIdentitySection";
import { isAppleTouchPlatform } from "./settingsRules";
import { ThemeSection } from "./ThemeSection";
import { UpdatesSection } from "./UpdatesSection";
import "./settings.css";

/** The actions that share the page's one error text; it shows in the section that failed. */
type ErrorSource = "name" | "messages" | "keys";

/**
 * The settings page, one scrolling pane in place of the conversation: its sections in a fixed
 * order. Closing it hands the focus back to the control that opened it.
 */
export function SettingsScreen(props: {
  sidebarOpen: boolean;
  onOpenSidebar: () => void;
  onClose: () => void;
}) {
  useFocusReturn();
  const [error, setError] = useState<{ source: ErrorSource; text: string } | null>(null);
  const errorOf = (source: ErrorSource) => (error?.source === source ? error.text : null);
  const reportFor = (source: ErrorSource) => (text: string | null) => {
    setError(text === null ? null : { source, text });
  };
  const [appleTouch] = useState(() => isAppleTouchPlatform());

  return (
    <section className="pane" aria-label="Settings">
      <PaneHeader
        title="settings"
        sidebarOpen={props.sidebarOpen}
        onOpenSidebar={props.onOpenSidebar}
      >
        <button
          type="button"
          className="settings-close"
          aria-label="Close settings"
          title="Close settings"
          onClick={props.onClose}
        >
          ×
        </button>
      </PaneHeader>
      <div className="pane__body settings">
        <DisplayNameSection error={errorOf("name")} onError={reportFor("name")} />
        <IdentitySection />
        <RotateIdentitySection />
        <DiscoveryNodesSection />
        <NotificationsSection appleTouch={appleTouch} />
        <ThemeSection />
        <AudioDevicesSection />
        <CrashReportingSection />
        {!appleTouch && <UpdatesSection />}
        <ClearMessagesSection error={errorOf("messages")} onError={reportFor("messages")} />
        <DangerZoneSection error={errorOf("keys")} onError={reportFor("keys")} />
      </div>
    </section>
  );
}
