// The three values the server writes into the index page: logging level,
// demo mode and the server's operating system (for path hints and key labels).
export interface PageEnv {
  loggingLevel: number;
  demoMode: boolean;
  os: string;
}

function readEnv(): PageEnv {
  // The data feeds' worker has no document: it logs warnings and errors.
  if (typeof document === "undefined") return { loggingLevel: 30, demoMode: false, os: "" };
  const data = document.documentElement.dataset;
  // An unrendered template (page opened from disk or the dev server) keeps
  // its braces: fall back to warnings only, no demo, the browser's own OS.
  const level = Number(data.loggingLevel);
  return {
    loggingLevel: Number.isFinite(level) ? level : 30,
    demoMode: data.demoMode === "true",
    os: data.os && !data.os.includes("{{") ? data.os : "",
  };
}

export const env: PageEnv = readEnv();

const isMac = env.os === "Darwin" || (!env.os && /Mac/.test(navigator.platform));

/** The label of the Control key on the server's platform ("⌘" on macOS). */
export const modKeyLabel = isMac ? "⌘" : "Ctrl";

/** Where a saved document typically lands, for the load dialog's hint. */
export function downloadsHint(): string {
  if (env.os === "Windows") return "C:\\Users\\<you>\\Downloads";
  if (isMac) return "/Users/<you>/Downloads";
  return "~/Downloads";
}

/** An example path of a time-tag file on the server's machine, for the replay form. */
export function tagFileHint(): string {
  if (env.os === "Windows") return "C:\\data\\run1.cntags";
  if (isMac) return "/Users/<you>/data/run1.cntags";
  return "/home/<you>/data/run1.cntags";
}
