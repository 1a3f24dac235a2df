// An in-memory desktop host for unit tests: window.__TARVIO__ backed by a small fake core.
import { answerTokenCommand, noTokens, TOKEN_COMMANDS } from '../fake-answers.mjs';

export interface FakeCore {
  tokens: { token: string | null; refresh_token: string | null };
  calls: { cmd: string; args: Record<string, unknown> }[];
  fail: Record<string, string>;
  answers: Record<string, unknown>;
}

export function installFakeHost(initial?: Partial<FakeCore['tokens']>): FakeCore {
  const core: FakeCore = {
    tokens: { ...noTokens(), ...initial },
    calls: [],
    fail: {},
    answers: {}
  };
  const invoke = async (cmd: string, args: Record<string, unknown> = {}) => {
    core.calls.push({ cmd, args: JSON.parse(JSON.stringify(args)) });
    if (core.fail[cmd]) throw core.fail[cmd];
    if (cmd in core.answers) return core.answers[cmd];
    return TOKEN_COMMANDS.includes(cmd) ? answerTokenCommand(core, cmd, args) : null;
  };
  (globalThis as unknown as { window: unknown }).window = {
    __TARVIO__: { invoke, listen: async () => () => undefined, convertFileSrc: (p: string) => `media:${p}` }
  };
  return core;
}

export function removeFakeHost() {
  delete (globalThis as unknown as { window?: unknown }).window;
}
