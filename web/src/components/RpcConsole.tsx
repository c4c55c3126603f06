// Every call the page made, with reply time and status; each copyable as a
// ChronodeApp rpc command line, a curl line or a line of Python for the
// chronode_client package. Calls can be typed too; the page's own repeated
// reads are hidden unless asked for.
import { useEffect, useState } from "preact/hooks";
import { type CallRecord, callLog } from "../rpc";
import { RpcCallForm } from "./RpcCallForm";

function requestBody(c: CallRecord): string {
  return JSON.stringify({ method: c.method, params: { args: c.args, kwargs: c.kwargs } });
}

function shellQuote(text: string): string {
  return `'${text.replace(/'/g, `'\\''`)}'`;
}

export function cliLine(c: CallRecord, origin = location.origin): string {
  if (c.path.startsWith("/upload"))
    return `curl -F file=@${shellQuote(String(c.args[0] ?? "document.json"))} ${shellQuote(origin + c.path)}`;
  return `ChronodeApp rpc -u ${shellQuote(origin + c.path)} --data ${shellQuote(requestBody(c))}`;
}

export function curlLine(c: CallRecord, origin = location.origin): string {
  if (c.path.startsWith("/upload")) return cliLine(c, origin);
  return `curl -s -X POST -H 'Content-Type: application/json' --data ${shellQuote(requestBody(c))} ${shellQuote(origin + c.path)}`;
}

/** A JSON value as a Python literal. */
function pythonValue(value: unknown): string {
  if (value === null || value === undefined) return "None";
  if (value === true) return "True";
  if (value === false) return "False";
  if (typeof value === "number" && !Number.isFinite(value)) return "None"; // as JSON sent it
  if (Array.isArray(value)) return `[${value.map(pythonValue).join(", ")}]`;
  if (typeof value === "object")
    return `{${Object.entries(value)
      .map(([k, v]) => `${JSON.stringify(k)}: ${pythonValue(v)}`)
      .join(", ")}}`;
  return JSON.stringify(value);
}

/** The call as chronode_client code, on a `client = Client(url)` of the script or notebook. */
export function pythonLine(c: CallRecord): string {
  if (c.path.startsWith("/upload"))
    return `client.load(open(${pythonValue(String(c.args[0] ?? "document.json"))}).read())`;
  const [device, measurement] = c.path
    .replace(/^\/rpc\/?/, "")
    .split("/")
    .filter(Boolean);
  let scope = "client";
  if (device !== undefined) scope += `.device(${pythonValue(device)})`;
  if (measurement !== undefined) scope += `.measurement(${pythonValue(measurement)})`;
  const named = Object.entries(c.kwargs).map(([k, v]) =>
    /^[A-Za-z_][A-Za-z0-9_]*$/.test(k) ? `${k}=${pythonValue(v)}` : `**{${JSON.stringify(k)}: ${pythonValue(v)}}`,
  );
  return `${scope}.${c.method}(${[...c.args.map(pythonValue), ...named].join(", ")})`;
}

async function copy(text: string) {
  try {
    await navigator.clipboard.writeText(text);
  } catch {
    // Without clipboard access (plain http on another host) the text is offered for manual copying.
    prompt("Copy the command:", text);
  }
}

const SHOWN = 300;

export function RpcConsole({ onClose }: { onClose: () => void }) {
  const [, setTick] = useState(0);
  const [showPolls, setShowPolls] = useState(false);
  const [filter, setFilter] = useState("");
  // Redrawn at most twice a second: polls change the log many times a second.
  useEffect(() => {
    let dirty = true;
    const unsubscribe = callLog.changed.subscribe(() => (dirty = true));
    const timer = setInterval(() => {
      if (dirty) setTick((t) => t + 1);
      dirty = false;
    }, 500);
    return () => {
      unsubscribe();
      clearInterval(timer);
    };
  }, []);
  const needle = filter.trim().toLowerCase();
  const calls = callLog
    .all()
    .filter((c) => (showPolls || !c.poll) && (!needle || `${c.path} ${c.method}`.toLowerCase().includes(needle)))
    .slice(-SHOWN)
    .reverse();
  return (
    <aside class="rpc-console" aria-label="RPC console">
      <header>
        <h2>RPC console</h2>
        <input
          type="search"
          aria-label="Filter calls"
          placeholder="filter by method or path"
          value={filter}
          onInput={(e) => setFilter(e.currentTarget.value)}
        />
        <label class="check">
          <input type="checkbox" checked={showPolls} onChange={(e) => setShowPolls(e.currentTarget.checked)} />
          page's polls
        </label>
        <button class="small" onClick={() => callLog.clear()}>
          Clear
        </button>
        <button class="small" onClick={onClose} aria-label="Close the RPC console">
          ✕
        </button>
      </header>
      <RpcCallForm />
      <div class="rpc-list" role="log">
        <table>
          <thead>
            <tr>
              <th>#</th>
              <th>Path</th>
              <th>Method</th>
              <th>Arguments</th>
              <th>Status</th>
              <th>ms</th>
              <th>Copy</th>
            </tr>
          </thead>
          <tbody>
            {calls.map((c) => (
              <tr
                key={c.seq}
                class={typeof c.status === "number" && c.status < 400 ? "" : c.status === null ? "pending" : "failed"}
              >
                <td class="muted">{c.seq}</td>
                <td>{c.path}</td>
                <td>{c.method}</td>
                <td class="args" title={c.error ?? requestBody(c)}>
                  {c.error ? (
                    <span class="error-text">{c.error.slice(0, 160)}</span>
                  ) : (
                    JSON.stringify(c.args).slice(0, 120)
                  )}
                </td>
                <td>
                  {c.status ?? "…"}
                  {c.binary ? " bin" : ""}
                </td>
                <td>{c.duration === null ? "" : c.duration.toFixed(1)}</td>
                <td class="copy">
                  <button
                    class="small"
                    onClick={() => copy(cliLine(c))}
                    aria-label={`Copy call ${c.seq} as a ChronodeApp command`}
                  >
                    CLI
                  </button>
                  <button
                    class="small"
                    onClick={() => copy(curlLine(c))}
                    aria-label={`Copy call ${c.seq} as a curl command`}
                  >
                    curl
                  </button>
                  <button
                    class="small"
                    onClick={() => copy(pythonLine(c))}
                    aria-label={`Copy call ${c.seq} as a line of Python`}
                    title="chronode_client, on client = Client(url)"
                  >
                    Python
                  </button>
                </td>
              </tr>
            ))}
          </tbody>
        </table>
      </div>
    </aside>
  );
}
