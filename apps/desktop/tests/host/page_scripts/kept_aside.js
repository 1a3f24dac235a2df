const settle = (p) => p.then((v) => ({ ok: v }), (e) => ({ error: String(e) }));
return {
  written: await settle(window.__TARVIO__.invoke('plugin:local_data|keep_aside', { text: '{"version":9}', path: '/tmp/chosen-by-the-page' })),
  missing: await settle(window.__TARVIO__.invoke('plugin:local_data|keep_aside', {}))
};
