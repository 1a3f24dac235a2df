// A loopback server that records each request and answers whatever the test sets.
import { createServer } from 'node:http';

export async function startEcho() {
  const seen = [];
  const state = { reply: { status: 200, body: '{}' } };
  const server = createServer(async (req, res) => {
    const chunks = [];
    for await (const chunk of req) chunks.push(chunk);
    seen.push({ method: req.method, url: req.url, headers: req.headers, body: Buffer.concat(chunks).toString() });
    const { status, statusText = '', type = 'application/json', body } = state.reply;
    res.writeHead(status, statusText, { 'Content-Type': type });
    res.end(body);
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  return {
    origin: `http://127.0.0.1:${server.address().port}`,
    seen,
    state,
    close: () => new Promise((resolve) => server.close(resolve))
  };
}
