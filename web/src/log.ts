// Console logging that follows the server's LOGGING_LEVEL (10 DEBUG ... 50 CRITICAL).
import { env } from "./env";

const LEVELS = { debug: 10, info: 20, warn: 30, error: 40 } as const;

function enabled(level: keyof typeof LEVELS): boolean {
  return LEVELS[level] >= env.loggingLevel;
}

export const log = {
  debug: (...args: unknown[]) => enabled("debug") && console.debug("[chronode]", ...args),
  info: (...args: unknown[]) => enabled("info") && console.info("[chronode]", ...args),
  warn: (...args: unknown[]) => enabled("warn") && console.warn("[chronode]", ...args),
  error: (...args: unknown[]) => enabled("error") && console.error("[chronode]", ...args),
};
