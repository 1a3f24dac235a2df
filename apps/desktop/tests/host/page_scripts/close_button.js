await window.__TARVIO__.invoke('plugin:window|close', { label: 'main' });
return 'still open';
