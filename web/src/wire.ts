// The RPC wire format, without the page around it: the request a call
// sends and the decoding of its reply. Shared by the page's calls (rpc.ts)
// and the data feeds' worker, which has no document.
import { decodeBinaryData, type NumericArray } from "./binary";
import { parseServerJson } from "./json";

export type Json = null | boolean | number | string | Json[] | { [key: string]: Json };
export type Kwargs = Record<string, unknown>;

/** The data of a measurement: a typed array when the server sends the binary form, else JSON. */
export type DataReply = { kind: "json"; value: Json } | { kind: "binary"; value: NumericArray };

export function rpcPath(deviceId?: string, measurementId?: string): string {
  if (deviceId === undefined) return "/rpc/";
  if (measurementId === undefined) return `/rpc/${deviceId}`;
  return `/rpc/${deviceId}/${measurementId}`;
}

/** The POST of one call. With binary, the numeric-array reply is asked for first, JSON accepted. */
export function rpcRequest(
  method: string,
  args: unknown[],
  kwargs: Kwargs,
  binary: boolean,
  signal?: AbortSignal,
): RequestInit {
  return {
    method: "POST",
    headers: {
      "Content-Type": "application/json",
      Accept: binary ? "application/octet-stream, application/json;q=0.9" : "application/json",
    },
    body: JSON.stringify({ method, params: { args, kwargs } }),
    signal,
  };
}

export function isBinaryReply(response: Response): boolean {
  return (response.headers.get("Content-Type") ?? "").startsWith("application/octet-stream");
}

const decoder = new TextDecoder();

export function decodeJson(body: ArrayBuffer): Json {
  const text = decoder.decode(body);
  return (text === "" ? null : parseServerJson(text)) as Json;
}

export function decodeDataReply(body: ArrayBuffer, binary: boolean): DataReply {
  return binary ? { kind: "binary", value: decodeBinaryData(body) } : { kind: "json", value: decodeJson(body) };
}
