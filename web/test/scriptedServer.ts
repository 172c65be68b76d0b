// The AI server as the page's relay calls reach it in page tests: answers
// `api_request` on a scripted bridge by method and path, and records every
// request with its parsed body.
import type { ScriptedBridge } from './scriptedBridge';

export interface ServerRequest {
  method: string;
  path: string;
  body: Record<string, unknown> | null;
  token: unknown;
}

export interface Reply {
  status?: number;
  body?: unknown;
}

export type Route = (req: ServerRequest) => Reply | Promise<Reply>;

/** An answer of the shell's api_request command for a JSON body. */
export function relayAnswer({ status = 200, body }: { status?: number; body: unknown }): { status: number; body: string; ok: boolean } {
  return { status, body: JSON.stringify(body), ok: status >= 200 && status <= 299 };
}

export interface ScriptedServer {
  requests: ServerRequest[];
  /** Answers `"METHOD /path"` with a reply (or a function of the request). */
  route(key: string, reply: Reply | Route): void;
  bodiesOf(key: string): (Record<string, unknown> | null)[];
}

export function scriptServer(bridge: ScriptedBridge): ScriptedServer {
  const routes = new Map<string, Route>();
  const server: ScriptedServer = {
    requests: [],
    route(key, reply) {
      routes.set(key, typeof reply === 'function' ? reply : () => reply);
    },
    bodiesOf(key) {
      return server.requests.filter((r) => `${r.method} ${r.path}` === key).map((r) => r.body);
    },
  };
  bridge.on('api_request', async (args: Record<string, unknown>) => {
    const req: ServerRequest = {
      method: String(args.method),
      path: String(args.path),
      body: typeof args.body === 'string' ? (JSON.parse(args.body) as Record<string, unknown>) : null,
      token: args.token,
    };
    server.requests.push(req);
    const route = routes.get(`${req.method} ${req.path}`);
    const reply = route ? await route(req) : { status: 404, body: { detail: 'Not Found' } };
    return relayAnswer({ status: reply.status, body: reply.body ?? {} });
  });
  return server;
}
