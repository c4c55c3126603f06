// One line on a virtual device that replays one of the samples: what the
// sample is and what to look at, from the notes that come with it.
import { useState } from "preact/hooks";
import { readReplayProgress, readSampleFiles, type SampleFile, sampleOf } from "../replay";
import { usePoll } from "../poll";

const PERIOD_MS = 5000;

/** The samples are the same for every device of the library: read once. */
let samples: Promise<SampleFile[] | null> | null = null;
function sampleFiles(deviceId: string): Promise<SampleFile[] | null> {
  samples ??= readSampleFiles(deviceId).catch(() => {
    samples = null;
    return null;
  });
  return samples;
}

export function SampleLine({ deviceId }: { deviceId: string }) {
  const [shown, setShown] = useState<{ sample: SampleFile; loop: boolean } | null>(null);
  usePoll(
    async () => {
      const [files, progress] = await Promise.all([sampleFiles(deviceId), readReplayProgress(deviceId)]);
      const sample = progress?.running ? sampleOf(files, progress) : undefined;
      setShown(sample?.title ? { sample, loop: progress?.loop === true } : null);
    },
    PERIOD_MS,
    [deviceId],
  );
  if (!shown) return null;
  return (
    <p class="sample-line" role="note" aria-label="Replayed sample">
      <b>{shown.sample.title}</b> sample{shown.loop ? ", looping" : ""}. Look at: {shown.sample.see}
    </p>
  );
}
