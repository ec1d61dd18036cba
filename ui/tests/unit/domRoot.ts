// One React root in the test's DOM: mounting a view, and the clean-up after each test (unmount, empty
// body, no program bridge left on the window).
import { act, type ReactNode } from "react";
import { createRoot, type Root } from "react-dom/client";
import { flush } from "./fakeProgram";

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

let mounted: Root | null = null;

export async function mount(node: ReactNode): Promise<HTMLElement> {
  const container = document.createElement("div");
  document.body.append(container);
  mounted = createRoot(container);
  await act(async () => mounted!.render(node));
  await act(flush);
  return container;
}

export async function unmountAll(): Promise<void> {
  if (mounted) await act(async () => mounted!.unmount());
  mounted = null;
  document.body.innerHTML = "";
  delete (window as { __TOLVENMARCH__?: unknown }).__TOLVENMARCH__;
}
