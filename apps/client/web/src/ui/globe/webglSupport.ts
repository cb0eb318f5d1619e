/**
 * Whether the page can draw with WebGL: a throwaway canvas gets a WebGL context (which is given
 * back at once). A renderer made without one would fail, so the globe is not tried.
 */
export function webglAvailable(doc: Document = document): boolean {
  try {
    const canvas = doc.createElement("canvas");
    const context = canvas.getContext("webgl2") ?? canvas.getContext("webgl");
    if (!context) return false;
    context.getExtension("WEBGL_lose_context")?.loseContext();
    return true;
  } catch {
    return false;
  }
}
