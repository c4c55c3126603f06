// Runs the fits the feeds' worker asks for (fits.ts), one after another.
import type { FitReply, FitRequest } from "./fit_client";
import { fitHistogram } from "./fits";

interface FitScope {
  postMessage(reply: FitReply): void;
  onmessage: ((event: MessageEvent<{ id: number; request: FitRequest }>) => void) | null;
}
const scope = self as unknown as FitScope;

scope.onmessage = ({ data: { id, request } }) => {
  let result: FitReply["result"];
  try {
    result = fitHistogram(request.model, request);
  } catch (err) {
    result = `The fit failed: ${String((err as Error)?.message ?? err)}`;
  }
  scope.postMessage({ id, result });
};
