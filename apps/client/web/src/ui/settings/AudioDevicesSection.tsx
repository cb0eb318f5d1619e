import { useId, useState } from "react";
import type { AudioDeviceLists } from "../../calls/audioDevices";
import { useAppSession } from "../app/appSession";
import { SettingsSection } from "./SettingsSection";
import { audioDeviceName } from "./settingsRules";

/** One device list: "System default" (stored as none) and then the devices. */
function DeviceChoice(props: {
  kind: "Microphone" | "Speaker";
  devices: MediaDeviceInfo[];
  chosen: string;
  onChoose: (deviceId: string) => void;
}) {
  const id = useId();
  return (
    <div className="settings-field">
      <label htmlFor={id}>{props.kind}</label>
      <select
        id={id}
        className="field"
        value={props.chosen}
        onChange={(event) => {
          props.onChoose(event.target.value);
        }}
      >
        <option value="">System default</option>
        {props.devices.map((device) => (
          <option key={device.deviceId} value={device.deviceId}>
            {audioDeviceName(device, props.kind)}
          </option>
        ))}
      </select>
    </div>
  );
}

/**
 * The microphone and speaker for calls: the lists appear once loaded (loading asks for the
 * microphone so that the devices are named); a choice is stored at once.
 */
export function AudioDevicesSection() {
  const { devices } = useAppSession().messaging.calls;
  const [lists, setLists] = useState<AudioDeviceLists | null>(null);
  const [input, setInput] = useState(() => devices.preferredInput() ?? "");
  const [output, setOutput] = useState(() => devices.preferredOutput() ?? "");
  return (
    <SettingsSection title="Audio Devices">
      {lists === null ? (
        <button
          type="button"
          className="action-button"
          onClick={() => {
            void devices.list().then(setLists);
          }}
        >
          Load audio devices
        </button>
      ) : (
        <>
          <DeviceChoice
            kind="Microphone"
            devices={lists.inputs}
            chosen={input}
            onChoose={(deviceId) => {
              devices.setPreferredInput(deviceId);
              setInput(deviceId);
            }}
          />
          <DeviceChoice
            kind="Speaker"
            devices={lists.outputs}
            chosen={output}
            onChoose={(deviceId) => {
              devices.setPreferredOutput(deviceId);
              setOutput(deviceId);
            }}
          />
        </>
      )}
    </SettingsSection>
  );
}
