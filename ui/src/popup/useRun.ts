// One translation run bound to a key: a new key cancels the running one and starts afresh.
import { useEffect, useReducer } from "react";
import { startTranslation } from "../shell/desktop";
import type { Lang, StreamEvent, TranslateRequest } from "../shell/wire";
import { initialRun, runReducer, type RunState } from "./run";

type Action = { type: "reset" } | { type: "event"; event: StreamEvent };

function reducer(state: RunState, action: Action): RunState {
  return action.type === "reset" ? initialRun() : runReducer(state, action.event);
}

export function useRun(key: string, enabled: boolean, request: TranslateRequest, language: Lang): RunState {
  const [state, dispatch] = useReducer(reducer, undefined, initialRun);
  useEffect(() => {
    if (!enabled) return;
    dispatch({ type: "reset" });
    let gone = false;
    const cancel = startTranslation(
      request,
      (event) => {
        if (!gone) dispatch({ type: "event", event });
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
