// The reading of one text, asked of the program once per new text; a failed call leaves it out.
import { useEffect, useState } from "react";
import { invoke } from "../shell/desktop";
import { readingAnswer, type Reading } from "./reading";

export interface ReadingLookup {
  reading: Reading | null;
  /** The program could not give this text's reading. */
  failed: boolean;
}

export function useReading(text: string | null): ReadingLookup {
  const [known, setKnown] = useState<{ text: string; reading: Reading | null } | null>(null);
  useEffect(() => {
    if (text === null) return;
    let gone = false;
    invoke<unknown>("japanese_reading", { text }).then(
      (answer) => {
        if (!gone) setKnown({ text, reading: readingAnswer(answer) });
      },
      () => {
        if (!gone) setKnown({ text, reading: null });
      },
    );
    return () => {
      gone = true;
    };
  }, [text]);
  if (text === null || known?.text !== text) return { reading: null, failed: false };
  return { reading: known.reading, failed: known.reading === null };
}
