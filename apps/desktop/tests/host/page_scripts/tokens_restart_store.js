await window.__TARVIO__.invoke('store_tokens', { token: 'access-1', refreshToken: 'refresh-1' });
localStorage.setItem('tarvio:probe', 'kept');
return true;
