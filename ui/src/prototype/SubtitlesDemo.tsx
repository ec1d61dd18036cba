import { Placeholder } from "../shell/Placeholder";

export default function SubtitlesDemo() {
  return <Placeholder name="SubtitlesDemo" />;
}
