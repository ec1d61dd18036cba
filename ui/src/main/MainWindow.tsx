import { Placeholder } from "../shell/Placeholder";

export default function MainWindow() {
  return <Placeholder name="MainWindow" />;
}
