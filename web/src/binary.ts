// The binary data reply of the measurement scope: "CNDA", element type
// (1 int64, 2 float64), number of dimensions (1 flat, 2 rows), two zero
// bytes, one little-endian uint64 per dimension, then the elements,
// little-endian, row after row. The elements start on an 8-byte boundary,
// so a float64 block is viewed in place without copying.

export interface NumericArray {
  rows: number;
  /** Elements per row (all elements when flat). */
  columns: number;
  /** True when the reply had two dimensions (a list of rows). */
  nested: boolean;
  data: Float64Array;
}

export class BinaryFormatError extends Error {}

export function decodeBinaryData(buffer: ArrayBuffer): NumericArray {
  const bytes = new Uint8Array(buffer);
  if (bytes.length < 8 || String.fromCharCode(bytes[0], bytes[1], bytes[2], bytes[3]) !== "CNDA") {
    throw new BinaryFormatError("The data reply is not a numeric array.");
  }
  const view = new DataView(buffer);
  const type = bytes[4];
  const dims = bytes[5];
  if ((type !== 1 && type !== 2) || (dims !== 1 && dims !== 2)) {
    throw new BinaryFormatError(`Unknown numeric array layout (type ${type}, ${dims} dimensions).`);
  }
  const header = 8 + 8 * dims;
  const lengths = Array.from({ length: dims }, (_, k) => Number(view.getBigUint64(8 + 8 * k, true)));
  const count = lengths.reduce((a, b) => a * b, 1);
  if (buffer.byteLength < header + 8 * count) throw new BinaryFormatError("The data reply is cut short.");
  let data: Float64Array;
  if (type === 2) {
    data = new Float64Array(buffer, header, count);
  } else {
    data = int64ToFloat64(buffer, header, count);
  }
  return dims === 2
    ? { rows: lengths[0], columns: lengths[1], nested: true, data }
    : { rows: 1, columns: lengths[0], nested: false, data };
}

/**
 * Little-endian int64 elements as doubles. Each is read as two 32-bit halves:
 * a BigInt per element costs an allocation, and a million-bin histogram
 * would spend tens of milliseconds on it every poll.
 */
function int64ToFloat64(buffer: ArrayBuffer, offset: number, count: number): Float64Array {
  const halves = new Int32Array(buffer, offset, 2 * count);
  const out = new Float64Array(count);
  for (let i = 0; i < count; i++) {
    // The low half is unsigned: >>> 0 turns the signed view back.
    out[i] = halves[2 * i + 1] * 4294967296 + (halves[2 * i] >>> 0);
  }
  return out;
}

/** A JSON list of numbers, or of equal-length rows of numbers, in the same form; null for anything else. */
export function numericFromJson(value: unknown): NumericArray | null {
  if (!Array.isArray(value)) return null;
  if (value.length === 0) return { rows: 1, columns: 0, nested: false, data: new Float64Array(0) };
  if (Array.isArray(value[0])) {
    const columns = (value[0] as unknown[]).length;
    const data = new Float64Array(value.length * columns);
    for (let r = 0; r < value.length; r++) {
      const row = value[r];
      if (!Array.isArray(row) || row.length !== columns) return null;
      for (let c = 0; c < columns; c++) data[r * columns + c] = toNumber(row[c]);
    }
    return { rows: value.length, columns, nested: true, data };
  }
  const data = new Float64Array(value.length);
  for (let i = 0; i < value.length; i++) data[i] = toNumber(value[i]);
  return { rows: 1, columns: value.length, nested: false, data };
}

function toNumber(v: unknown): number {
  return typeof v === "number" ? v : typeof v === "boolean" ? Number(v) : NaN;
}

/** Row r of the array as a view (no copy). */
export function rowOf(array: NumericArray, r: number): Float64Array {
  return array.data.subarray(r * array.columns, (r + 1) * array.columns);
}
