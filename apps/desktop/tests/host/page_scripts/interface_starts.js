for (let i = 0; i < 100 && document.body.innerText.trim().length === 0; i++) await new Promise((f) => setTimeout(f, 50));
await new Promise((f) => setTimeout(f, 500));
return { title: document.title, text: document.body.innerText.length > 0, bridge: typeof window.__TARVIO__ };
