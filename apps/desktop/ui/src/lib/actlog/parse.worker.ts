// The combat-log parse off the window's thread (a module worker; see parseInWorker.ts).

import { parseReceiver, type ParseReply, type ParseRequest } from './parseMessages.js';

interface ParseWorkerScope {
  onmessage: ((event: MessageEvent<ParseRequest>) => void) | null;
  postMessage(reply: ParseReply): void;
}

const scope = self as unknown as ParseWorkerScope;
const receive = parseReceiver((reply) => scope.postMessage(reply));
scope.onmessage = (event) => receive(event.data);
