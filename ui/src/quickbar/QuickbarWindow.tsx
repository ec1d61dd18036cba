import { Placeholder } from "../shell/Placeholder";

export default function QuickbarWindow() {
  return <Placeholder name="QuickbarWindow" />;
}
