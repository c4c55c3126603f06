// JSON text from the server may hold the bare tokens NaN, Infinity and
// -Infinity. JSON.parse refuses them, so the rare reply that has them is
// rewritten outside string literals and the numbers are revived.
const SENTINEL = "\u0000num:";

export function parseServerJson(text: string): unknown {
  try {
    return JSON.parse(text);
  } catch (first) {
    const rewritten = rewriteNonFinite(text);
    if (rewritten === text) throw first;
    return JSON.parse(rewritten, (_key, value) =>
      typeof value === "string" && value.startsWith(SENTINEL) ? Number(value.slice(SENTINEL.length)) : value,
    );
  }
}

function rewriteNonFinite(text: string): string {
  let out = "";
  let start = 0;
  let inString = false;
  for (let i = 0; i < text.length; i++) {
    const c = text[i];
    if (inString) {
      if (c === "\\") i++;
      else if (c === '"') inString = false;
      continue;
    }
    if (c === '"') {
      inString = true;
      continue;
    }
    for (const token of ["-Infinity", "Infinity", "NaN"]) {
      if (text.startsWith(token, i)) {
        out += text.slice(start, i) + JSON.stringify(SENTINEL + token);
        i += token.length - 1;
        start = i + 1;
        break;
      }
    }
  }
  return out + text.slice(start);
}
