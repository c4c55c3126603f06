// A call typed in the RPC console: scope path, method, positional and
// keyword arguments as JSON. The reply (or the server's refusal) shows
// under the form, and the call joins the list like the page's own.
import { useState } from "preact/hooks";
import { parseServerJson } from "../json";
import { call, plainMessage } from "../rpc";

function parseArgs(text: string, what: "args" | "kwargs"): { value?: unknown; problem?: string } {
  if (text.trim() === "") return { value: what === "args" ? [] : {} };
  try {
    const value = parseServerJson(text);
    if (what === "args" && !Array.isArray(value)) return { problem: "Arguments must be a JSON list, e.g. [1, 2]" };
    if (what === "kwargs" && (value === null || typeof value !== "object" || Array.isArray(value)))
      return { problem: 'Keyword arguments must be a JSON object, e.g. {"clear": true}' };
    return { value };
  } catch {
    return { problem: `${what === "args" ? "Arguments" : "Keyword arguments"} are not valid JSON` };
  }
}

export function RpcCallForm() {
  const [path, setPath] = useState("/rpc/");
  const [method, setMethod] = useState("");
  const [args, setArgs] = useState("[]");
  const [kwargs, setKwargs] = useState("{}");
  const [reply, setReply] = useState<{ ok: boolean; text: string } | null>(null);
  const [busy, setBusy] = useState(false);
  const parsedArgs = parseArgs(args, "args");
  const parsedKwargs = parseArgs(kwargs, "kwargs");
  const pathProblem = /^\/rpc\/([^/?#]+(\/[^/?#]+)?)?$/.test(path)
    ? ""
    : "The path is /rpc/, /rpc/DEVICE or /rpc/DEVICE/MEASUREMENT";
  const problem = pathProblem || parsedArgs.problem || parsedKwargs.problem || (method.trim() ? "" : "Name the method");
  return (
    <form
      class="rpc-call"
      aria-label="Call a method"
      onSubmit={async (e) => {
        e.preventDefault();
        if (problem || busy) return;
        setBusy(true);
        try {
          const value = await call(
            path,
            method.trim(),
            parsedArgs.value as unknown[],
            parsedKwargs.value as Record<string, unknown>,
            { typed: true },
          );
          setReply({ ok: true, text: JSON.stringify(value, null, 1) ?? "null" });
        } catch (err) {
          setReply({ ok: false, text: plainMessage(err) });
        } finally {
          setBusy(false);
        }
      }}
    >
      <input aria-label="Call path" class="rpc-path" value={path} onInput={(e) => setPath(e.currentTarget.value)} />
      <input
        aria-label="Call method"
        placeholder="method"
        value={method}
        onInput={(e) => setMethod(e.currentTarget.value)}
      />
      <input
        aria-label="Call arguments"
        class="rpc-args"
        placeholder="[args]"
        value={args}
        onInput={(e) => setArgs(e.currentTarget.value)}
      />
      <input
        aria-label="Call keyword arguments"
        class="rpc-args"
        placeholder="{kwargs}"
        value={kwargs}
        onInput={(e) => setKwargs(e.currentTarget.value)}
      />
      <button
        class="small primary"
        type="submit"
        disabled={Boolean(problem) || busy}
        title={problem || "Send the call"}
      >
        {busy ? "Calling…" : "Call"}
      </button>
      {method.trim() && problem && <span class="field-problem">{problem}</span>}
      {reply && (
        <pre class={`rpc-reply ${reply.ok ? "" : "error-text"}`} aria-label="Call reply">
          {reply.text.length > 4000 ? `${reply.text.slice(0, 4000)}…` : reply.text}
        </pre>
      )}
    </form>
  );
}
