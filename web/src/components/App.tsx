// The page: top bar, banners, the device sidebar, the selected device, the
// RPC console and the shortcut list; global keys and keeping in sync.
import { useEffect, useRef, useState } from "preact/hooks";
import {
  applyReadings,
  applyRemoteChange,
  dismissNotice,
  documentDiff,
  loadDeviceDetails,
  loadDocument,
  refreshScan,
  reportError,
  saveDocument,
  undoLastLoad,
} from "../actions";
import { connectEvents, lastLoad, type LoadDiff, me, streamOpen } from "../events";
import { downloadText, stamp } from "../csv";
import { downloadsHint, env, modKeyLabel } from "../env";
import { notices, openDevices, scan, selectedDeviceId } from "../model";
import { describeSnapshot, forgetSnapshot, keepArrangement, offeredSnapshot, readSnapshot } from "../persistence";
import { probe } from "../client";
import { usePoll } from "../poll";
import { online } from "../rpc";
import { useStore } from "../store";
import { DeviceList } from "./DeviceList";
import { DeviceView, showTab } from "./DeviceView";
import { LoadDiffDialog } from "./LoadDiff";
import { addMeasurementRequests } from "./MeasurementsPanel";
import { RpcConsole } from "./RpcConsole";
import { ShortcutList } from "./ShortcutList";

const SYNC_PERIOD_MS = 10_000;
const PROBE_PERIOD_MS = 2000;

async function syncAll() {
  await refreshScan();
  const id = selectedDeviceId.get();
  if (id) await loadDeviceDetails(id);
}

function offerRestoreIfEmpty() {
  const snap = readSnapshot();
  if (snap && openDevices(scan.get()).length === 0) offeredSnapshot.set(snap);
}

export function App() {
  const isOnline = useStore(online);
  const [consoleOpen, setConsoleOpen] = useState(false);
  const [helpOpen, setHelpOpen] = useState(false);
  const fileInput = useRef<HTMLInputElement>(null);

  // First contact, then a slow poll and a refresh whenever the tab regains focus.
  useEffect(() => {
    syncAll()
      .then(() => {
        offerRestoreIfEmpty();
        keepArrangement();
      })
      .catch((err) => reportError("Could not reach the server", err, true));
    const onFocus = () => online.get() && syncAll().catch(() => undefined);
    window.addEventListener("focus", onFocus);
    return () => window.removeEventListener("focus", onFocus);
  }, []);
  // The event stream tells every change; the slow poll runs only while it is down.
  const streamed = useStore(streamOpen);
  useEffect(
    () =>
      connectEvents({
        reload: () => void syncAll().catch(() => undefined),
        change: (event) => applyRemoteChange(event, me.get()?.id),
        readings: applyReadings,
      }),
    [],
  );
  usePoll(syncAll, SYNC_PERIOD_MS, [], { immediate: false, wake: false, enabled: !streamed });

  // While the server does not answer: probe it, then catch up by itself.
  // Any answer ends the outage (a live plot's poll may come first), so the
  // catch-up hangs on the change back to online, not on the probe.
  usePoll(async () => void (await probe()), PROBE_PERIOD_MS, [], { whileOffline: true, immediate: false });
  const wasOffline = useRef(false);
  useEffect(() => {
    if (!isOnline) {
      wasOffline.current = true;
      return;
    }
    if (!wasOffline.current) return;
    wasOffline.current = false;
    syncAll()
      .catch(() => undefined)
      .then(offerRestoreIfEmpty);
  }, [isOnline]);

  const save = async () => {
    const document = await saveDocument();
    if (document === undefined) return;
    downloadText(JSON.stringify(document, null, 2), `chronode-${stamp()}.json`, "application/json");
  };
  const load = () => fileInput.current?.click();
  // A document chosen: what it would change is shown, and applied on confirmation.
  const [pendingLoad, setPendingLoad] = useState<{ file: File; diff: LoadDiff } | null>(null);
  const undoable = useStore(lastLoad);
  const askToLoad = async (file: File) => {
    const diff = await documentDiff(await file.text());
    // A document the server would refuse goes to it as it is, for its own words on why.
    if (!diff || diff.refused) await loadDocument(file, file.name);
    else setPendingLoad({ file, diff });
  };

  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      const mod = e.ctrlKey || e.metaKey;
      if (mod && e.key.toLowerCase() === "s") {
        e.preventDefault();
        save();
        return;
      }
      if (mod && e.key.toLowerCase() === "o") {
        e.preventDefault();
        load();
        return;
      }
      if (e.key === "Escape") {
        setHelpOpen(false);
        return;
      }
      const target = e.target as HTMLElement;
      if (mod || e.altKey || target.closest("input, textarea, select, [contenteditable]")) return;
      const keys: Record<string, () => void> = {
        "?": () => setHelpOpen((v) => !v),
        "`": () => setConsoleOpen((v) => !v),
        r: () => refreshScan().catch((err) => reportError("Scan failed", err)),
        n: () => {
          showTab("measurements");
          setTimeout(() => addMeasurementRequests.forEach((open) => open()), 0);
        },
        "1": () => showTab("measurements"),
        "2": () => showTab("channels"),
        "3": () => showTab("services"),
        j: () => moveCardFocus(1),
        k: () => moveCardFocus(-1),
        d: () => (document.querySelector(".device-item.selected, .device-item") as HTMLElement | null)?.focus(),
      };
      const action = keys[e.key];
      if (action) {
        e.preventDefault();
        action();
      }
    };
    window.addEventListener("keydown", onKey);
    return () => window.removeEventListener("keydown", onKey);
  }, []);

  return (
    <div class={`app ${consoleOpen ? "with-console" : ""}`}>
      <header class="topbar">
        <h1>
          <svg class="logo" aria-hidden="true" width="18" height="18" viewBox="0 0 32 32">
            <path d="M2 22h7l3-14 5 18 3-10h10" fill="none" stroke="#4fc3f7" stroke-width="3" stroke-linejoin="round" />
          </svg>{" "}
          Chronode
        </h1>
        {env.demoMode && (
          <span class="demo-badge" role="note">
            DEMO MODE
          </span>
        )}
        <span class={`server-state ${isOnline ? "ok" : "down"}`} role="status">
          {isOnline ? "server connected" : "server unreachable"}
        </span>
        <span class="spacer" />
        <button id="save-button" onClick={save} title={`Save the arrangement (${modKeyLabel}+S)`}>
          Save
        </button>
        <button id="load-button" onClick={load} title={`Load an arrangement (${modKeyLabel}+O)`}>
          Load
        </button>
        {undoable && (
          <button
            id="undo-load"
            onClick={() => undoLastLoad()}
            title="Restore the arrangement as it was before the last document was loaded"
          >
            Undo load
          </button>
        )}
        <input
          ref={fileInput}
          id="load-file"
          type="file"
          accept=".json,.yaml,.yml,.conf,application/json,text/yaml"
          aria-label="Configuration document to load"
          hidden
          onChange={async (e) => {
            const file = e.currentTarget.files?.[0];
            e.currentTarget.value = "";
            if (file) await askToLoad(file);
          }}
        />
        <button onClick={() => setConsoleOpen(!consoleOpen)} aria-pressed={consoleOpen} title="RPC console (`)">
          RPC console
        </button>
        <button onClick={() => setHelpOpen(true)} aria-label="Keyboard shortcuts" title="Keyboard shortcuts (?)">
          ?
        </button>
      </header>
      {env.demoMode && (
        <div class="banner demo" role="note">
          Demo mode: this server is a demonstration; settings and data are not from a real experiment.
        </div>
      )}
      {!isOnline && (
        <div class="banner error" role="alert">
          The server does not answer. Your unsaved input stays here; the page reconnects by itself when the server is
          back.
        </div>
      )}
      <RestoreOffer />
      <div class="body">
        <DeviceList />
        <DeviceView />
      </div>
      {consoleOpen && <RpcConsole onClose={() => setConsoleOpen(false)} />}
      {helpOpen && <ShortcutList onClose={() => setHelpOpen(false)} loadHint={downloadsHint()} />}
      <Notices />
      {pendingLoad && (
        <LoadDiffDialog
          name={pendingLoad.file.name}
          diff={pendingLoad.diff}
          onCancel={() => setPendingLoad(null)}
          onConfirm={() => {
            const { file } = pendingLoad;
            setPendingLoad(null);
            void loadDocument(file, file.name);
          }}
        />
      )}
    </div>
  );
}

function moveCardFocus(step: number) {
  const cards = [...document.querySelectorAll<HTMLElement>(".card")];
  if (cards.length === 0) return;
  const current = cards.indexOf(document.activeElement as HTMLElement);
  const next = cards[(current + step + cards.length) % cards.length] ?? cards[0];
  next.focus();
  next.scrollIntoView({ block: "nearest" });
}

function RestoreOffer() {
  const snap = useStore(offeredSnapshot);
  const [busy, setBusy] = useState(false);
  if (!snap) return null;
  return (
    <div class="banner info" role="alert">
      A previous arrangement is kept in this browser ({describeSnapshot(snap)}).
      <button
        class="small primary"
        disabled={busy}
        onClick={async () => {
          setBusy(true);
          const ok = await loadDocument(
            new Blob([JSON.stringify(snap.document)], { type: "application/json" }),
            "kept arrangement",
          );
          setBusy(false);
          if (ok) offeredSnapshot.set(null);
        }}
      >
        {busy ? "Restoring…" : "Restore it"}
      </button>
      <button class="small" onClick={() => offeredSnapshot.set(null)}>
        Not now
      </button>
      <button class="small" onClick={forgetSnapshot}>
        Forget it
      </button>
    </div>
  );
}

function Notices() {
  const list = useStore(notices);
  return (
    <div class="notices" aria-live="assertive">
      {list.map((n) => (
        <div class={`notice ${n.level}`} role={n.level === "error" ? "alert" : "status"} key={n.id}>
          <div class="notice-title">{n.title}</div>
          {n.text && <pre class="notice-text">{n.text}</pre>}
          <button class="small" onClick={() => dismissNotice(n.id)} aria-label="Dismiss">
            ✕
          </button>
        </div>
      ))}
    </div>
  );
}
