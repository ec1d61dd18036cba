import { Placeholder } from "../shell/Placeholder";

export default function SubtitlesWindow() {
  return <Placeholder name="SubtitlesWindow" />;
}
