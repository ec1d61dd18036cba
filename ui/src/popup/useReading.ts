// The reading of one text, asked of the program once per new text; a failed call leaves it out.
import { useEffect, useState } from "react";
import { inDesktopApp, invoke } from "../shell/desktop";
import { readingAnswer, type Reading } from "./reading";

export interface ReadingLookup {
  reading: Reading | null;
  /** The program could not give this text's reading. */
  failed: boolean;
}

/** The program's reading of a text; in the prototype, its mock dictionary's. */
function japaneseReading(text: string): Promise<unknown> {
  if (!inDesktopApp) return import("../prototype/mockReading").then(({ mockReading }) => mockReading(text));
  return invoke<unknown>("japanese_reading", { text });
}

export function useReading(text: string | null): ReadingLookup {
  const [known, setKnown] = useState<{ text: string; reading: Reading | null } | null>(null);
  useEffect(() => {
    if (text === null) return;
    let gone = false;
    japaneseReading(text).then(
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
