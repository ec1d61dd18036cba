import { Placeholder } from "../shell/Placeholder";

export default function PopupWindow() {
  return <Placeholder name="PopupWindow" />;
}
