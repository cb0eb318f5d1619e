import { useEffect, useRef, useState } from "react";
import type { ActiveCall } from "../../calls/CallController";
import { Avatar } from "../common/Avatar";
import { useAppSession } from "../app/appSession";
import { callStatus, hasLiveVideo } from "./callStatus";
import { useCall } from "./useCall";
import { useCallFocus } from "./useCallFocus";
import "./calls.css";

/**
 * The call as it shows over whatever pane is open: the error strip, the ringing strip of an
 * incoming call, and the call panel of an outgoing or active one.
 */
export function CallOverlay() {
  const { call, error } = useCall();
  const { messaging } = useAppSession();
  const name = call ? messaging.stores.messages.names.nameOrUnknown(call.peerId) : "";
  const root = useRef<HTMLDivElement>(null);
  const ringing = call?.state === "ringing" && call.direction === "incoming";
  const showPanel = call !== null && (call.state === "active" || call.direction === "outgoing");
  useCallFocus(root, [error !== null && "error", ringing && "strip", showPanel && "panel"].join());
  return (
    <div ref={root} className="call-overlay">
      {error !== null ? (
        <div className="call-error" role="alert">
          {error}
        </div>
      ) : null}
      {ringing ? (
        <div className="call-strip" role="status">
          <span aria-hidden="true">{call.mediaType === "video" ? "🎥" : "📞"}</span>
          <span className="call-strip__text">{`${name} is calling (${call.mediaType})...`}</span>
          <button
            type="button"
            className="call-button"
            onClick={() => void messaging.calls.answerCall()}
          >
            Accept
          </button>
          <button
            type="button"
            className="call-button call-button--danger"
            onClick={() => {
              messaging.calls.declineCall();
            }}
          >
            Decline
          </button>
        </div>
      ) : null}
      {showPanel ? <CallPanel call={call} name={name} /> : null}
    </div>
  );
}

function CallPanel({ call, name }: { call: ActiveCall; name: string }) {
  const { messaging } = useAppSession();
  const calls = messaging.calls;
  const now = useSecondClock(call.state === "active");
  const remoteVideo = hasLiveVideo(call.remoteStream) || call.remoteIsScreenSharing;
  const ownCamera = hasLiveVideo(call.localStream) && !call.isVideoOff;
  return (
    <section className="call-panel" aria-label={`Call with ${name}`}>
      {remoteVideo ? (
        <div className="call-panel__remote">
          <MediaView stream={call.remoteStream} className="call-panel__video" muted />
          {call.remoteIsScreenSharing ? (
            <span className="call-panel__badge">Screen shared</span>
          ) : null}
        </div>
      ) : (
        <div className="call-panel__who">
          <Avatar publicKey={call.peerId} size={64} />
          <span>{name}</span>
        </div>
      )}
      {ownCamera ? (
        <MediaView stream={call.localStream} className="call-panel__preview" muted />
      ) : null}
      <RemoteAudio stream={call.remoteStream} outputId={calls.devices.preferredOutput()} />
      <p className="call-panel__status">{callStatus(call, now)}</p>
      <div className="call-panel__buttons">
        <button
          type="button"
          className="call-button"
          onClick={() => {
            calls.toggleMute();
          }}
        >
          {call.isMuted ? "Unmute" : "Mute"}
        </button>
        {call.mediaType === "video" ? (
          <button type="button" className="call-button" onClick={() => void calls.toggleVideo()}>
            {call.isVideoOff ? "Turn on camera" : "Turn off camera"}
          </button>
        ) : null}
        {call.state === "active" ? (
          <button
            type="button"
            className="call-button"
            onClick={() => void calls.toggleScreenShare()}
          >
            {call.isScreenSharing ? "Stop screen sharing" : "Share screen"}
          </button>
        ) : null}
        <button
          type="button"
          className="call-button call-button--danger"
          onClick={() => {
            calls.endCall();
          }}
        >
          End call
        </button>
      </div>
    </section>
  );
}

/** The current time, moved on every second while `running`. */
function useSecondClock(running: boolean): number {
  const [now, setNow] = useState(() => Date.now());
  useEffect(() => {
    if (!running) return;
    const timer = setInterval(() => {
      setNow(Date.now());
    }, 1000);
    return () => {
      clearInterval(timer);
    };
  }, [running]);
  return now;
}

function MediaView(props: { stream: MediaStream | null; className: string; muted: boolean }) {
  const element = useRef<HTMLVideoElement>(null);
  useEffect(() => {
    const video = element.current;
    if (video && video.srcObject !== props.stream) video.srcObject = props.stream;
  }, [props.stream]);
  return (
    <video ref={element} className={props.className} autoPlay playsInline muted={props.muted} />
  );
}

/**
 * The remote sound, always through this hidden player (the video views stay muted), on the
 * preferred speaker where the platform lets a page choose one.
 */
function RemoteAudio(props: { stream: MediaStream | null; outputId: string | null }) {
  const element = useRef<HTMLAudioElement>(null);
  useEffect(() => {
    const audio = element.current;
    if (!audio) return;
    if (audio.srcObject !== props.stream) audio.srcObject = props.stream;
    const outputId = props.outputId;
    // Not every web view can choose the output (nor has the method): failures are ignored.
    if (outputId) {
      Promise.resolve()
        .then(() => audio.setSinkId(outputId))
        .catch(() => undefined);
    }
  }, [props.stream, props.outputId]);
  return <audio ref={element} autoPlay hidden />;
}
