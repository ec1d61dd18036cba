// One translation run bound to a key: a new key cancels the running one and starts afresh.
import { useLayoutEffect, useReducer } from "react";
import { startTranslation } from "../shell/desktop";
import type { Lang, StreamEvent, TranslateRequest } from "../shell/wire";
import { initialRun, runReducer, type RunState } from "./run";
import type { RunMarker } from "./runMarks";

type Action = { type: "reset" } | { type: "event"; event: StreamEvent };

function reducer(state: RunState, action: Action): RunState {
  return action.type === "reset" ? initialRun() : runReducer(state, action.event);
}

/** `marker` times the run's steps (the popup's main run). */
export function useRun(key: string, enabled: boolean, request: TranslateRequest, language: Lang, marker?: RunMarker): RunState {
  const [state, dispatch] = useReducer(reducer, undefined, initialRun);
  // Started as soon as the popup is on the page, without waiting for it to be painted first.
  useLayoutEffect(() => {
    if (!enabled) return;
    dispatch({ type: "reset" });
    let gone = false;
    marker?.asked();
    const cancel = startTranslation(
      request,
      (event) => {
        if (gone) return;
        if (event.type === "delta") marker?.delta();
        dispatch({ type: "event", event });
      },
      language,
    );
    return () => {
      gone = true;
      void cancel.then((stop) => stop(), () => {});
    };
    // The key names everything the request is made of.
  }, [key, enabled]);
  return state;
}
