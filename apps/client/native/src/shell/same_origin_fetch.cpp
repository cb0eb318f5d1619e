/*
 * Builds the user script that wraps window.fetch for the page's own hushlane origin. The wrapper
 * rebuilds each call as a Request, sends own-origin GET and HEAD requests through XMLHttpRequest
 * and wraps the returned bytes in a Response, and hands every other call to the engine's own fetch
 * unchanged.
 */
#include "shell/same_origin_fetch.h"

namespace hushlane::shell {

namespace {

// In the script, a Request that cannot be built goes to the engine's fetch so that it raises its
// own error. Statuses outside 200-599 and network errors reject with TypeError, as fetch does.
// HEAD and 204 get a null body because a Response with those cannot carry one. A signal that is
// already aborted rejects before anything is sent.
constexpr const char* kSource = R"JS((() => {
  if (location.protocol !== 'hushlane:' || typeof window.fetch !== 'function') return;
  const engineFetch = window.fetch;
  const ownHost = location.host;

  const responseHeaders = (xhr) => {
    const headers = new Headers();
    for (const line of xhr.getAllResponseHeaders().split(/\r?\n/)) {
      const colon = line.indexOf(':');
      if (colon > 0) headers.append(line.slice(0, colon).trim(), line.slice(colon + 1).trim());
    }
    return headers;
  };

  const viaXhr = (request) => new Promise((resolve, reject) => {
    const xhr = new XMLHttpRequest();
    xhr.open(request.method, request.url);
    request.headers.forEach((value, name) => xhr.setRequestHeader(name, value));
    xhr.responseType = 'arraybuffer';
    xhr.onload = () => {
      if (xhr.status < 200 || xhr.status > 599) return reject(new TypeError('Failed to fetch'));
      const body = request.method === 'HEAD' || xhr.status === 204 ? null : xhr.response;
      resolve(new Response(body, {
        status: xhr.status, statusText: xhr.statusText, headers: responseHeaders(xhr),
      }));
    };
    xhr.onerror = () => reject(new TypeError('Failed to fetch'));
    xhr.onabort = () => reject(new DOMException('The operation was aborted.', 'AbortError'));
    if (request.signal) {
      if (request.signal.aborted) return xhr.onabort();
      request.signal.addEventListener('abort', () => xhr.abort(), { once: true });
    }
    xhr.send();
  });

  window.fetch = function fetch(input, init) {
    let request;
    try {
      request = new Request(input, init);
    } catch (error) {
      return engineFetch.apply(this, arguments);
    }
    const url = new URL(request.url);
    const own = url.protocol === 'hushlane:' && url.host === ownHost;
    if (!own || (request.method !== 'GET' && request.method !== 'HEAD')) {
      return engineFetch.apply(this, arguments);
    }
    return viaXhr(request);
  };
})();
)JS";

}  // namespace

QWebEngineScript same_origin_fetch_script() {
  QWebEngineScript script;
  script.setName("same-origin-fetch");
  script.setSourceCode(QString::fromUtf8(kSource));
  // It runs at document creation so the wrapper is in place before any page script calls fetch,
  // and in the main world so the page's own fetch is the one replaced; subframes keep the engine's
  // fetch.
  script.setInjectionPoint(QWebEngineScript::DocumentCreation);
  script.setWorldId(QWebEngineScript::MainWorld);
  script.setRunsOnSubFrames(false);
  return script;
}

}  // namespace hushlane::shell
