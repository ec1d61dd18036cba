import { Placeholder } from "../shell/Placeholder";

export default function Playground() {
  return <Placeholder name="Playground" />;
}
