// Keeps one view's render error from blanking its window: the window shows a plain message and a way to
// reload its page instead.
import { Component, type ErrorInfo, type ReactNode } from "react";
import { Button } from "./components";
import { useT } from "./store";

function WindowError() {
  const t = useT();
  return (
    <div role="alert" className="flex h-full items-center justify-center bg-window p-6 text-center" data-window-error="">
      <div className="max-w-sm">
        <p className="text-[13px] text-ink">
          {t("Cửa sổ này gặp lỗi khi hiển thị.", "このウィンドウの表示中にエラーが発生しました。")}
        </p>
        <Button className="mt-3" onClick={() => window.location.reload()}>
          {t("Tải lại", "再読み込み")}
        </Button>
      </div>
    </div>
  );
}

interface BoundaryProps {
  children: ReactNode;
  /** The window's own message in place of the plain one; `reset` draws the view afresh. */
  fallback?: (reset: () => void) => ReactNode;
}

export class WindowErrorBoundary extends Component<BoundaryProps, { failed: boolean }> {
  state = { failed: false };

  static getDerivedStateFromError(): { failed: boolean } {
    return { failed: true };
  }

  componentDidCatch(error: unknown, info: ErrorInfo): void {
    console.error("view failed to render", error, info.componentStack);
  }

  private readonly reset = () => this.setState({ failed: false });

  render(): ReactNode {
    if (!this.state.failed) return this.props.children;
    return this.props.fallback ? this.props.fallback(this.reset) : <WindowError />;
  }
}
