import {
  browserStorage,
  readLocal,
  removeLocal,
  writeLocal,
  type KeyValueStorage,
} from "../base/localSettings";
import type { MediaPlatform } from "./mediaCapture";

export const AUDIO_INPUT_KEY = "hushlane:audioInputDeviceId";
export const AUDIO_OUTPUT_KEY = "hushlane:audioOutputDeviceId";

export type DeviceStorage = KeyValueStorage & Partial<Pick<Storage, "removeItem">>;

export interface AudioDeviceLists {
  inputs: MediaDeviceInfo[];
  outputs: MediaDeviceInfo[];
}

/**
 * The preferred microphone and speaker, kept in local storage (no key: the system default;
 * setting an empty value removes the key), and the devices to choose from.
 */
export class AudioDevices {
  constructor(
    private readonly platform: () => MediaPlatform | null,
    private readonly storage: DeviceStorage | undefined = browserStorage(),
  ) {}

  preferredInput(): string | null {
    return readLocal(AUDIO_INPUT_KEY, this.storage) || null;
  }

  preferredOutput(): string | null {
    return readLocal(AUDIO_OUTPUT_KEY, this.storage) || null;
  }

  setPreferredInput(deviceId: string): void {
    this.write(AUDIO_INPUT_KEY, deviceId);
  }

  setPreferredOutput(deviceId: string): void {
    this.write(AUDIO_OUTPUT_KEY, deviceId);
  }

  private write(key: string, deviceId: string): void {
    if (deviceId === "") removeLocal(key, this.storage);
    else writeLocal(key, deviceId, this.storage);
  }

  /**
   * The audio inputs and outputs. A microphone capture is opened and stopped at once first, so
   * that the platform reveals the devices' names; on any failure both lists are empty.
   */
  async list(): Promise<AudioDeviceLists> {
    const platform = this.platform();
    if (!platform) return { inputs: [], outputs: [] };
    try {
      const probe = await platform.getUserMedia({ audio: true });
      for (const track of probe.getTracks()) track.stop();
      const devices = await platform.enumerateDevices();
      return {
        inputs: devices.filter((device) => device.kind === "audioinput"),
        outputs: devices.filter((device) => device.kind === "audiooutput"),
      };
    } catch {
      return { inputs: [], outputs: [] };
    }
  }
}
