// The replay panel of a virtual device: a sample file (with its notes and
// the measurement that shows it), a file of the user's own on the server's
// machine or a live source (the generator's sources in real time, changeable
// while they run), begin and duration, once or in a loop, the speed, start
// and stop, and the live progress; below, recording what the inputs pass and
// bundles of the arrangement with its data. Shown only when the device's library
// replays; the drafts outlive a change of tab.
import { useEffect, useRef, useState } from "preact/hooks";
import { tagFileHint } from "../env";
import { type DeviceDetails, measurements } from "../model";
import {
  describeFileHeader,
  downloadBundleFile,
  LIVE_PRESETS,
  type LiveSource,
  openBundle,
  openBundleFile,
  readRecording,
  readReplayProgress,
  type RecordingProgress,
  saveBundle,
  startLive,
  startRecording,
  stopRecording,
  readSampleFiles,
  type ReplayProgress,
  type SampleFile,
  setReplaySpeed,
  speedMode,
  type SpeedMode,
  speedValue,
  startReplay,
  stopReplay,
} from "../replay";
import { usePoll } from "../poll";
import { online, plainMessage, ServerUnreachable } from "../rpc";
import { addSuggestedMeasurement, describeSuggestion } from "../samples";
import { useStore } from "../store";
import { formatNumber, formatTime, type TimeUnit } from "../units";
import { NumberInput, TimeInput } from "./fields";

const RUNNING_POLL_MS = 250;
const IDLE_POLL_MS = 2000;

interface Draft {
  source: "sample" | "own" | "live";
  /** The live sources as the user edits them: a JSON list of source records. */
  liveText: string;
  sample: string;
  ownPath: string;
  beginPs: number;
  beginUnit: TimeUnit;
  toEnd: boolean;
  durationPs: number;
  durationUnit: TimeUnit;
  loop: boolean;
  mode: SpeedMode;
  multiple: number;
  clearFirst: boolean;
}

const liveText = (sources: LiveSource[]) => "[\n" + sources.map((x) => "  " + JSON.stringify(x)).join(",\n") + "\n]";

/** The edited live sources, or the reason they are no list of records. */
function parseLive(text: string): LiveSource[] | string {
  try {
    const value: unknown = JSON.parse(text);
    if (Array.isArray(value) && value.every((x) => typeof x === "object" && x !== null && !Array.isArray(x)))
      return value as LiveSource[];
    return 'a list of source records [{"kind": ...}, ...]';
  } catch (err) {
    return String(err instanceof Error ? err.message : err);
  }
}

const FRESH: Draft = {
  source: "sample",
  liveText: liveText(LIVE_PRESETS[0].sources),
  sample: "",
  ownPath: "",
  beginPs: 0,
  beginUnit: "ms",
  toEnd: true,
  durationPs: 1e11,
  durationUnit: "ms",
  loop: false,
  mode: "realtime",
  multiple: 10,
  clearFirst: true,
};

/** Per device, so that switching tabs or devices keeps what the user typed. */
const drafts = new Map<string, Draft>();
/**
 * Per device, the replay the file choice last saw: a new one (another file, or a
 * run starting again, as when started elsewhere) is shown in the choice.
 */
const seenReplays = new Map<string, { file: string | null; running: boolean }>();

function messageOf(err: unknown): string {
  return plainMessage(err);
}

const count = (n: number) => Math.round(n).toLocaleString("en");
const baseName = (path: string) => path.split(/[\\/]/).pop() || path;

export function ReplayPanel({ device }: { device: DeviceDetails }) {
  const id = device.id;
  const [files, setFiles] = useState<SampleFile[] | null | undefined>(undefined);
  const [draft, setDraftState] = useState<Draft>(() => drafts.get(id) ?? FRESH);
  const [progress, setProgress] = useState<ReplayProgress | null>(null);
  const [problem, setProblem] = useState<string | null>(null);
  const [busy, setBusy] = useState(false);
  const filesRef = useRef(files);
  filesRef.current = files;
  const fileChoice = useRef<HTMLFieldSetElement>(null);
  const all = useStore(measurements);
  const mine = all.filter((m) => m.deviceId === id && !m.gone);
  const running = mine.filter((m) => m.running).length;

  const setDraft = (change: Partial<Draft>) =>
    setDraftState((d) => {
      const next = { ...d, ...change };
      drafts.set(id, next);
      return next;
    });

  // The sample files; read again once the server is back if it was away.
  useEffect(() => {
    setDraftState(drafts.get(id) ?? FRESH);
    setFiles(undefined);
    let cancelled = false;
    let unsubscribe = () => {};
    const load = () =>
      readSampleFiles(id).then(
        (list) => {
          if (cancelled) return;
          setFiles(list);
          if (list && list.length > 0 && !drafts.get(id)?.sample) setDraft({ sample: list[0].path });
        },
        (err) => {
          if (cancelled) return;
          if (err instanceof ServerUnreachable) {
            unsubscribe = online.subscribe((up) => {
              if (!up) return;
              unsubscribe();
              load();
            });
            return;
          }
          setFiles([]);
          setProblem(`Could not list the sample files: ${messageOf(err)}`);
        },
      );
    load();
    return () => {
      cancelled = true;
      unsubscribe();
    };
  }, [id]);

  // Progress: a few times a second while a replay runs, slowly otherwise (a
  // replay may be started from elsewhere), never while the tab is hidden or
  // the server is down, and one read at a time.
  const shownId = useRef(id);
  const knewSpeed = useRef(drafts.has(id));
  useEffect(() => {
    shownId.current = id;
    knewSpeed.current = drafts.has(id);
  }, [id]);
  const pollNow = usePoll(
    async () => {
      const asked = id;
      const p = await readReplayProgress(asked);
      if (shownId.current !== asked || !p) return IDLE_POLL_MS;
      setProgress(p);
      // The device's own speed, and its live feed, show until the user chooses.
      if (!knewSpeed.current && typeof p.speed === "number") {
        setDraft({ mode: speedMode(p.speed), ...(p.speed > 0 && p.speed !== 1 ? { multiple: p.speed } : {}) });
      }
      if (!knewSpeed.current && p.running && p.live) setDraft({ source: "live" });
      // The file follows each new replay, even one that ended between two reads, once
      // the sample list is in to tell a sample from an own file, and not while the user edits it.
      const files = filesRef.current;
      const replayed = p.file && !p.live ? p.file : null;
      const seen = seenReplays.get(asked);
      const isNew = replayed !== null && (replayed !== seen?.file || (p.running && !seen.running));
      const editing = fileChoice.current?.contains(document.activeElement) === true;
      if (!isNew || (files !== undefined && !editing)) {
        seenReplays.set(asked, { file: replayed, running: p.running });
        if (replayed !== null && isNew)
          setDraft({
            ...(files?.some((f) => f.path === replayed)
              ? { source: "sample", sample: replayed }
              : { source: "own", ownPath: replayed }),
            loop: p.loop === true,
          });
      }
      knewSpeed.current = true;
      return p.running ? RUNNING_POLL_MS : IDLE_POLL_MS;
    },
    IDLE_POLL_MS,
    [id],
    { enabled: files !== null },
  );

  if (files === null) return null;

  const file = draft.source === "sample" ? draft.sample : draft.ownPath.trim();
  const chosenSample = files?.find((f) => f.path === draft.sample);
  const speed = speedValue(draft.mode, draft.multiple);
  const speedOk = draft.mode !== "multiple" || (Number.isFinite(draft.multiple) && draft.multiple > 0);
  const rangeOk = draft.beginPs >= 0 && (draft.toEnd || draft.durationPs > 0);
  const live = draft.source === "live" ? parseLive(draft.liveText) : null;
  const valid = draft.source === "live" ? typeof live !== "string" : file !== "" && speedOk && rangeOk;
  const isRunning = progress?.running === true;
  const liveRunning = isRunning && progress?.live === true;

  const changeSpeed = async (change: Partial<Draft>) => {
    const next = { ...draft, ...change };
    setDraft(change);
    if (next.mode === "multiple" && !(next.multiple > 0)) return;
    try {
      await setReplaySpeed(id, speedValue(next.mode, next.multiple));
      setProblem(null);
    } catch (err) {
      if (!(err instanceof ServerUnreachable)) setProblem(`The speed was not applied: ${messageOf(err)}`);
    }
  };

  const start = async () => {
    if (!valid || busy) return;
    setBusy(true);
    setProblem(null);
    try {
      if (draft.source === "live") {
        const p = await startLive(id, live as LiveSource[], liveRunning, draft.clearFirst ? mine.map((m) => m.id) : []);
        if (p) setProgress(p);
        return;
      }
      const p = await startReplay(id, {
        file,
        beginPs: draft.beginPs,
        durationPs: draft.toEnd ? -1 : draft.durationPs,
        speed,
        loop: draft.loop,
        clear: draft.clearFirst ? mine.map((m) => m.id) : [],
      });
      if (p) setProgress(p);
    } catch (err) {
      if (!(err instanceof ServerUnreachable))
        setProblem(`${draft.source === "live" ? "The live source" : "The replay"} did not start: ${messageOf(err)}`);
    } finally {
      setBusy(false);
      pollNow();
    }
  };

  const stop = async () => {
    setBusy(true);
    try {
      await stopReplay(id);
    } catch (err) {
      if (!(err instanceof ServerUnreachable)) setProblem(`The replay did not stop: ${messageOf(err)}`);
    } finally {
      setBusy(false);
      pollNow();
    }
  };

  const radioName = `replay-source-${id}`;
  return (
    <section class="panel replay-panel" aria-label="Replay time tags">
      <h3>
        Replay time tags
        <span class={`badge ${stateClass(progress?.state)}`} role="status" aria-label="Replay state">
          {progress?.state ?? "…"}
        </span>
      </h3>
      <form
        class="replay-form"
        aria-label="Replay"
        onSubmit={(e) => {
          e.preventDefault();
          start();
        }}
      >
        <fieldset class="field replay-file" ref={fileChoice}>
          <legend>File</legend>
          <label class="check">
            <input
              type="radio"
              name={radioName}
              checked={draft.source === "sample"}
              onChange={() => setDraft({ source: "sample" })}
            />
            Sample
          </label>
          <select
            aria-label="Sample file"
            value={draft.sample}
            disabled={files === undefined || files.length === 0}
            onFocus={() => setDraft({ source: "sample" })}
            onChange={(e) => setDraft({ source: "sample", sample: e.currentTarget.value })}
          >
            {files === undefined && <option value="">reading…</option>}
            {files?.length === 0 && <option value="">no sample files</option>}
            {files?.map((f) => (
              <option value={f.path}>
                {f.name} · {count(f.tags)} tags · {formatTime(f.duration, 3)}
              </option>
            ))}
          </select>
          <label class="check">
            <input
              type="radio"
              name={radioName}
              checked={draft.source === "own"}
              onChange={() => setDraft({ source: "own" })}
            />
            Own file
          </label>
          <input
            type="text"
            class={`replay-path ${draft.source === "own" && file === "" ? "invalid" : ""}`}
            aria-label="Path of a time-tag file on the server's machine"
            title="A time-tag file on the server's machine"
            placeholder={tagFileHint()}
            spellcheck={false}
            value={draft.ownPath}
            onFocus={() => setDraft({ source: "own" })}
            onInput={(e) => setDraft({ source: "own", ownPath: e.currentTarget.value })}
          />
          <label class="check">
            <input
              type="radio"
              name={radioName}
              checked={draft.source === "live"}
              onChange={() => setDraft({ source: "live" })}
            />
            Live source
          </label>
          <select
            aria-label="Live source preset"
            value=""
            onFocus={() => setDraft({ source: "live" })}
            onChange={(e) => {
              const preset = LIVE_PRESETS[Number(e.currentTarget.value)];
              if (preset) setDraft({ source: "live", liveText: liveText(preset.sources) });
            }}
          >
            <option value="">the generator's sources in real time: a preset…</option>
            {LIVE_PRESETS.map((preset, i) => (
              <option value={String(i)}>{preset.name}</option>
            ))}
          </select>
          {draft.source === "live" && (
            <textarea
              class={`live-sources ${typeof live === "string" ? "invalid" : ""}`}
              aria-label="Live sources"
              title={
                typeof live === "string"
                  ? live
                  : "Source records: kind poisson, pairs, laser, antibunched or markers with their fields"
              }
              rows={5}
              spellcheck={false}
              value={draft.liveText}
              onInput={(e) => setDraft({ liveText: e.currentTarget.value })}
            />
          )}
        </fieldset>
        <div class="field">
          <span>Begin</span>
          <TimeInput
            label="Replay begin"
            ps={draft.beginPs}
            unit={draft.beginUnit}
            minPs={0}
            onChange={(ps, unit) => setDraft({ beginPs: ps, beginUnit: unit })}
          />
        </div>
        <div class="field">
          <label class="check">
            <input
              type="checkbox"
              checked={draft.toEnd}
              onChange={(e) => setDraft({ toEnd: e.currentTarget.checked })}
            />
            to the end
          </label>
          {!draft.toEnd && (
            <TimeInput
              label="Replay duration"
              ps={draft.durationPs}
              unit={draft.durationUnit}
              minPs={1}
              onChange={(ps, unit) => setDraft({ durationPs: ps, durationUnit: unit })}
            />
          )}
          <label class="check" title="Start the range again at its end, each round later in time, until stopped">
            <input type="checkbox" checked={draft.loop} onChange={(e) => setDraft({ loop: e.currentTarget.checked })} />
            loop
          </label>
        </div>
        <div class="field">
          <span>Speed</span>
          <span class="replay-speed">
            <select
              aria-label="Replay speed"
              value={draft.mode}
              onChange={(e) => changeSpeed({ mode: e.currentTarget.value as SpeedMode })}
            >
              <option value="realtime">real time</option>
              <option value="multiple">a multiple of real time</option>
              <option value="fastest">as fast as possible</option>
            </select>
            {draft.mode === "multiple" && <span aria-hidden="true">×</span>}
            {draft.mode === "multiple" && (
              <NumberInput
                label="Multiple of real time"
                value={draft.multiple}
                min={0.001}
                onCommit={(multiple) => changeSpeed({ multiple })}
              />
            )}
          </span>
        </div>
        <label
          class="check replay-clear"
          title="Start from empty data: every measurement of this device is cleared first"
        >
          <input
            type="checkbox"
            checked={draft.clearFirst}
            onChange={(e) => setDraft({ clearFirst: e.currentTarget.checked })}
          />
          clear the measurements first
        </label>
        <span class="replay-buttons">
          {draft.source === "live" ? (
            <button
              type="submit"
              class="primary"
              disabled={!valid || busy}
              title={liveRunning ? "The running feed changes to these sources" : "Feed the device in real time"}
            >
              {liveRunning ? "Apply sources" : "Start live"}
            </button>
          ) : (
            <button
              type="submit"
              class="primary"
              disabled={!valid || busy}
              title={isRunning ? "Replaces the running replay" : "Start the replay"}
            >
              {isRunning ? "Restart replay" : "Start replay"}
            </button>
          )}
          <button type="button" onClick={stop} disabled={!isRunning || busy}>
            Stop
          </button>
        </span>
      </form>
      {chosenSample && draft.source === "sample" && <SampleNotes device={device} sample={chosenSample} />}
      {progress && progress.state !== "idle" && <ProgressLine p={progress} />}
      {mine.length > 0 && running === 0 && (
        <p class="warn replay-note">
          No measurement of this device is running: a replay counts into running measurements only.
        </p>
      )}
      {mine.length === 0 && (
        <p class="muted replay-note">
          Add a measurement (n) to count what the replay feeds, for instance a Correlation of channels 1 and 2.
        </p>
      )}
      {progress?.state === "failed" && (
        <p class="card-problem" role="alert">
          The replay failed: {progress.error ?? "no reason given"}
        </p>
      )}
      {problem && (
        <p class="card-problem" role="alert">
          {problem}
        </p>
      )}
      <RecordingAndBundles id={id} />
    </section>
  );
}

/** Recording what the inputs pass into a tag file, and bundles of the arrangement with its data (paths on the server's machine). */
function RecordingAndBundles({ id }: { id: string }) {
  const [path, setPath] = useState(() => recordingPaths.get(id) ?? "");
  const [bundle, setBundle] = useState(() => bundlePath);
  const [recording, setRecording] = useState<RecordingProgress | null>(null);
  const [note, setNote] = useState<string | null>(null);
  const [problem, setProblem] = useState<string | null>(null);
  const bundleInput = useRef<HTMLInputElement>(null);
  const pollNow = usePoll(
    async () => {
      const r = await readRecording(id);
      setRecording(r);
      return r?.recording ? RUNNING_POLL_MS : IDLE_POLL_MS;
    },
    IDLE_POLL_MS,
    [id],
  );
  const act = async (what: string, work: () => Promise<string | null>) => {
    setProblem(null);
    setNote(null);
    try {
      setNote(await work());
    } catch (err) {
      if (!(err instanceof ServerUnreachable)) setProblem(`${what}: ${messageOf(err)}`);
    } finally {
      pollNow();
    }
  };
  const isRecording = recording?.recording === true;
  return (
    // Folded by default so the first screen keeps room for the plots.
    <details class="replay-record">
      <summary>Recording and bundles{isRecording ? " · recording" : ""}</summary>
      <div class="record-row">
        <span>Record</span>
        <input
          type="text"
          class="replay-path"
          aria-label="Path of the recording on the server's machine"
          placeholder={tagFileHint()}
          spellcheck={false}
          value={path}
          onInput={(e) => {
            setPath(e.currentTarget.value);
            recordingPaths.set(id, e.currentTarget.value);
          }}
        />
        {isRecording ? (
          <button
            type="button"
            onClick={() => act("The recording did not stop", () => stopRecording(id).then(() => null))}
          >
            Stop recording
          </button>
        ) : (
          <button
            type="button"
            disabled={path.trim() === ""}
            title="Records every tag the measurements get, after dead time, filter and delay"
            onClick={() => act("The recording did not start", () => startRecording(id, path.trim()).then(() => null))}
          >
            Record
          </button>
        )}
        {recording && recording.state !== "idle" && (
          <span
            class={`badge ${recording.state === "failed" ? "error" : recording.recording ? "ok" : ""}`}
            role="status"
            aria-label="Recording state"
          >
            {recording.state} · {count(recording.tags)} tags{recording.file ? ` · ${baseName(recording.file)}` : ""}
          </span>
        )}
      </div>
      <div class="record-row">
        <span>Bundle</span>
        <input
          type="text"
          class="replay-path"
          aria-label="Path of a bundle on the server's machine"
          placeholder="/path/on/the/server/arrangement.cnbundle"
          spellcheck={false}
          value={bundle}
          onInput={(e) => {
            bundlePath = e.currentTarget.value;
            setBundle(bundlePath);
          }}
        />
        <button
          type="button"
          disabled={bundle.trim() === ""}
          title="The arrangement with each virtual device's recording (or replayed file) in one file"
          onClick={() =>
            act("The bundle was not saved", async () => {
              const saved = await saveBundle(bundle.trim());
              return `Saved ${saved?.file ?? bundle} with the data of ${saved?.devices.length ? saved.devices.join(", ") : "no device"}.`;
            })
          }
        >
          Save bundle
        </button>
        <button
          type="button"
          disabled={bundle.trim() === ""}
          title="Opens the bundle's arrangement: its virtual devices replay its data"
          onClick={() =>
            act("The bundle did not open", async () => {
              const opened = await openBundle(bundle.trim());
              return `Opened; its files are in ${opened?.folder ?? "a folder beside it"}.`;
            })
          }
        >
          Open bundle
        </button>
      </div>
      <div class="record-row">
        <span>Bundle file</span>
        <button
          type="button"
          title="Downloads the arrangement with each virtual device's recording (or replayed file) as one file"
          onClick={() =>
            act("The bundle was not downloaded", () =>
              downloadBundleFile().then(() => "Downloaded arrangement.cnbundle."),
            )
          }
        >
          Download bundle
        </button>
        <button
          type="button"
          title="Opens a bundle file from this computer (up to 16 MiB; a larger one by its path above)"
          onClick={() => bundleInput.current?.click()}
        >
          Open a bundle file…
        </button>
        <input
          ref={bundleInput}
          type="file"
          accept=".cnbundle"
          aria-label="Bundle file to open"
          hidden
          onChange={(e) => {
            const chosen = e.currentTarget.files?.[0];
            e.currentTarget.value = "";
            if (chosen)
              act("The bundle did not open", () => openBundleFile(chosen).then(() => `Opened ${chosen.name}.`));
          }}
        />
      </div>
      {recording?.state === "failed" && (
        <p class="card-problem" role="alert">
          The recording ended: {recording.error ?? "no reason given"}
        </p>
      )}
      {note && <p class="muted replay-note">{note}</p>}
      {problem && (
        <p class="card-problem" role="alert">
          {problem}
        </p>
      )}
    </details>
  );
}

/** What the user typed, per device and for the bundle, kept across tabs. */
const recordingPaths = new Map<string, string>();
let bundlePath = "";

function ProgressLine({ p }: { p: ReplayProgress }) {
  const fraction = Math.min(1, Math.max(0, Number.isFinite(p.fraction) ? p.fraction : 0));
  if (p.live)
    return (
      <div class="replay-progress">
        <span class="replay-figures">
          <b>live source</b>
          <span>{count(p.tags)} tags made</span>
          <span>{formatTime(p.time, 3)} of real time</span>
          <span title="Tags removed by dead time or conditional filter">dropped {count(p.dropped)}</span>
        </span>
      </div>
    );
  return (
    <div class="replay-progress">
      <progress max={1} value={fraction} aria-label="Replayed fraction" />
      <span class="replay-figures">
        <b>{formatNumber(100 * fraction, 3)} %</b>
        <span title={p.file ?? ""}>{baseName(p.file ?? "")}</span>
        <span>
          {count(p.replayed)} of {count(p.tags)} tags
        </span>
        <span>
          {formatTime(p.time, 3)} of {formatTime(p.duration, 3)}
        </span>
        {p.loop && (
          <span title="A loop starts its range again at the end, each round later in time">
            round {count((p.rounds ?? 0) + 1)}
          </span>
        )}
        <span title="Tags removed by dead time or conditional filter">dropped {count(p.dropped)}</span>
        {p.skipped > 0 && <span title="Tags on channels this device does not have">skipped {count(p.skipped)}</span>}
        <span>
          {p.speed <= 0 ? "as fast as possible" : p.speed === 1 ? "real time" : `× ${formatNumber(p.speed, 4)}`}
        </span>
      </span>
      {p.file_header && (
        <span class="replay-file-header muted" aria-label="File header">
          {describeFileHeader(p.file_header, (ps) => formatTime(ps, 3))}
        </span>
      )}
    </div>
  );
}

function stateClass(state: string | undefined): string {
  if (state === "running" || state === "finished") return "ok";
  if (state === "failed") return "error";
  if (state === "stopped") return "warn";
  return "";
}

/** What a sample holds, which channels to use and what to see, with its measurement one click away. */
function SampleNotes({ device, sample }: { device: DeviceDetails; sample: SampleFile }) {
  const [adding, setAdding] = useState(false);
  if (!sample.title) return null;
  const suggestion = sample.measurement;
  return (
    <div class="replay-note sample-notes" aria-label="Sample notes">
      <p>
        <b>{sample.title}.</b> {sample.holds}
      </p>
      <p class="muted">
        Channels: {sample.channels} What you should see: {sample.see}
      </p>
      {suggestion && (
        <button
          type="button"
          class="small"
          disabled={adding}
          onClick={async () => {
            setAdding(true);
            await addSuggestedMeasurement(device, sample);
            setAdding(false);
          }}
        >
          Add {describeSuggestion(suggestion)}
        </button>
      )}
    </div>
  );
}
