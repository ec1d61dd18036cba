// A sign-in started from an error panel: the cloud's, or a command-line tool's with its channel of
// messages. Success calls `onSignedIn` (the panel's host runs the request again).
import { useEffect, useReducer, useRef } from "react";
import type { Account } from "../generated/wire";
import { accountLogin } from "../shell/services/accounts";
import { cloudLogin } from "../shell/services/cloud";
import { rejectionText, signInReducer, SIGNED_OUT, type SignInState } from "./signIn";

export function useSignIn(provider: string, onSignedIn: () => void): [SignInState, () => void] {
  const [state, dispatch] = useReducer(signInReducer, SIGNED_OUT);
  const gone = useRef(false);
  useEffect(() => {
    gone.current = false;
    return () => {
      gone.current = true;
    };
  }, []);
  const start = () => {
    dispatch({ type: "start" });
    const call =
      provider === "cloud"
        ? cloudLogin()
        : accountLogin(provider as Account, (event) => {
            if (!gone.current) dispatch({ type: "event", event });
          });
    call.then(
      () => {
        if (gone.current) return;
        dispatch({ type: "ok" });
        onSignedIn();
      },
      (reason: unknown) => {
        if (!gone.current) dispatch({ type: "fail", message: rejectionText(reason) });
      },
    );
  };
  return [state, start];
}
