// Closing the bar: the meeting is told to stop first, and the bar hides whether or not the stop was
// answered in time.
import { meetingStop } from "../shell/services/meetings";
import { CLOSE_STOP_WAIT_MS } from "./lines";

/** Resolves once the stop is answered or refused, or after `waitMs`: a parent that never answers
 *  (the stand-alone bar's) must not keep an always-on-top bar open. */
export function stopMeetingWithin(waitMs: number = CLOSE_STOP_WAIT_MS): Promise<void> {
  return new Promise<void>((done) => {
    const timer = window.setTimeout(done, waitMs);
    const settle = () => {
      window.clearTimeout(timer);
      done();
    };
    meetingStop().then(settle, settle);
  });
}
