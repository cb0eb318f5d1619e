import { Component, useEffect, type ErrorInfo, type ReactNode } from "react";
import { useNavigate, useRouteError } from "react-router";
import { textOf } from "../stores/crashHooks";
import { crashReports } from "../stores/crashReports";
import { log } from "../base/logger";

function asError(value: unknown): Error {
  return value instanceof Error ? value : new Error(textOf(value));
}

/** Logs a rendering failure and records it as a crash report with the source render-error. */
function reportRenderError(error: Error, componentStack: string | null | undefined): void {
  log.app.error("uncaught error:", error.message, componentStack);
  crashReports.record(error.message, error.stack || componentStack || "", "render-error");
}

/** What stands in for a view whose rendering failed. */
export function ErrorFallback({ message, onRetry }: { message: string; onRetry: () => void }) {
  return (
    <main className="screen">
      <section className="panel" role="alert">
        <h1 className="fallback__title">Something went wrong</h1>
        <pre className="fallback__message">{message}</pre>
        <button type="button" className="button" onClick={onRetry}>
          try again
        </button>
      </section>
    </main>
  );
}

interface BoundaryState {
  error: Error | null;
}

/** Keeps a rendering failure below it from blanking the window; "try again" renders anew. */
export class ErrorBoundary extends Component<{ children: ReactNode }, BoundaryState> {
  override state: BoundaryState = { error: null };

  static getDerivedStateFromError(error: unknown): BoundaryState {
    return { error: asError(error) };
  }

  override componentDidCatch(error: unknown, info: ErrorInfo): void {
    reportRenderError(asError(error), info.componentStack);
  }

  override render(): ReactNode {
    const { error } = this.state;
    if (!error) return this.props.children;
    return (
      <ErrorFallback
        message={error.message}
        onRetry={() => {
          this.setState({ error: null });
        }}
      />
    );
  }
}

/** The same fallback for a failure the router catches outside the boundary (e.g. in /setup). */
export function RouteErrorFallback() {
  const error = asError(useRouteError());
  const navigate = useNavigate();
  useEffect(() => {
    reportRenderError(error, null);
  }, [error]);
  return (
    <ErrorFallback
      message={error.message}
      onRetry={() => {
        void navigate("/", { replace: true });
      }}
    />
  );
}
