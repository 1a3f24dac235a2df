return { tokens: await window.__TARVIO__.invoke('get_stored_tokens'),
         stored: localStorage.getItem('tarvio:probe') };
