// Shared use of the server, from the event stream: who else is connected
// (sidebar), and on a device its soft lock (take, release, take over) and
// the last changes made to it, by whom and when.
import { useEffect, useState } from "preact/hooks";
import { changeLine } from "../change_text";
import {
  connectedClients,
  deviceLocks,
  me,
  recentChanges,
  refusals,
  releaseDevice,
  streamOpen,
  takeDevice,
} from "../events";
import { useStore } from "../store";

const CHANGES_SHOWN = 5;

/** Re-renders every few seconds, for texts like "10 s ago". */
function useClock(periodMs = 5000): number {
  const [now, setNow] = useState(Date.now());
  useEffect(() => {
    const timer = setInterval(() => setNow(Date.now()), periodMs);
    return () => clearInterval(timer);
  }, [periodMs]);
  return now;
}

function clock(ms: number): string {
  return new Date(ms).toLocaleTimeString([], { hour: "2-digit", minute: "2-digit", hourCycle: "h23" });
}

export function PresenceList() {
  const clients = useStore(connectedClients);
  const self = useStore(me);
  const open = useStore(streamOpen);
  return (
    <section aria-label="Connected" class="presence">
      <h3>Connected</h3>
      {!open && <p class="muted">Not connected to the server's event stream; reconnecting…</p>}
      <ul id="presence-list" class="presence-list">
        {clients.map((c) => (
          <li class="presence-item" data-kind={c.kind} data-id={c.id ?? ""}>
            <b>{c.id && c.id === self?.id ? "you" : c.address}</b>{" "}
            <span class="muted">
              {c.kind === "browser" ? (c.browser ?? "browser") : "CLI/script"} · since {clock(c.since)}
              {c.device ? ` · looking at ${c.device}` : ""}
            </span>
          </li>
        ))}
      </ul>
    </section>
  );
}

export function DeviceSharing({ id }: { id: string }) {
  const lock = useStore(deviceLocks)[id];
  const self = useStore(me);
  const refusal = useStore(refusals);
  const changes = useStore(recentChanges).filter((c) => c.device === id || c.document);
  const [scriptsToo, setScriptsToo] = useState(false);
  const now = useClock();
  const mine = lock !== undefined && lock.holder === self?.id;
  return (
    <div class="device-sharing" aria-label="Shared use">
      <div class="lock-line" id="lock-line">
        {!lock && (
          <>
            <button class="small" id="take-device" onClick={() => takeDevice(id, false, scriptsToo)} disabled={!self}>
              Take
            </button>
            <label class="muted" title="Also refuse the changes of scripts and the command line">
              <input
                type="checkbox"
                checked={scriptsToo}
                onChange={(e) => setScriptsToo((e.target as HTMLInputElement).checked)}
              />{" "}
              scripts too
            </label>
            <span class="muted">Others may change this device.</span>
          </>
        )}
        {mine && (
          <>
            <span class="ok" id="lock-state">
              You hold this device{lock.scriptsToo ? " (scripts locked out too)" : ""}
            </span>{" "}
            <button class="small" id="release-device" onClick={() => releaseDevice(id)}>
              Release
            </button>
          </>
        )}
        {lock && !mine && (
          <>
            <span class="warn" id="lock-state">
              In use by {lock.by} since {clock(lock.since)}
            </span>{" "}
            <button
              class="small"
              id="take-over-device"
              onClick={() => takeDevice(id, true, scriptsToo)}
              disabled={!self}
            >
              Take over
            </button>
          </>
        )}
        {refusal && <span class="error">{refusal}</span>}
      </div>
      {changes.length > 0 && (
        <ul class="recent-changes muted" id="recent-changes" aria-label="Last changes">
          {changes
            .slice(-CHANGES_SHOWN)
            .reverse()
            .map((c) => (
              <li data-seq={c.seq}>{changeLine(c, self?.id, now)}</li>
            ))}
        </ul>
      )}
    </div>
  );
}
