// Signing in from an error panel: the state that the cloud or a command-line tool's sign-in goes through
// while the popup waits for it.
import type { SaidLine } from "../shell/LoginCodeForm";
import type { LoginEvent } from "../shell/services/accounts";

/** idle: not signing in; waiting: the call runs; code: the tool asks for a code; failed: the call failed. */
export type SignInPhase = "idle" | "waiting" | "code" | "failed";

export interface SignInState {
  phase: SignInPhase;
  /** The failed call's text. */
  error: string;
  /** The tool's latest line since the code step began, numbered from 1. */
  said: SaidLine | null;
}

export type SignInStep = { type: "start" } | { type: "event"; event: LoginEvent } | { type: "ok" } | { type: "fail"; message: string };

export const SIGNED_OUT: SignInState = { phase: "idle", error: "", said: null };

export function signInReducer(state: SignInState, step: SignInStep): SignInState {
  switch (step.type) {
    case "start":
      return { phase: "waiting", error: "", said: null };
    case "event":
      // Messages of a call that has ended are late: the state has moved on.
      if (state.phase !== "waiting" && state.phase !== "code") return state;
      if (step.event.kind === "said") {
        return { ...state, phase: "code", said: { n: (state.said?.n ?? 0) + 1, message: step.event.message } };
      }
      return { ...state, phase: "code" };
    case "ok":
      return SIGNED_OUT;
    case "fail":
      return step.message === "cancelled" ? SIGNED_OUT : { phase: "failed", error: step.message, said: null };
  }
}

/** The text a rejected call carries. */
export function rejectionText(reason: unknown): string {
  if (typeof reason === "string") return reason;
  if (reason instanceof Error) return reason.message;
  return String(reason);
}
