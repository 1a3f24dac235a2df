// Given: outputDir (the recordings folder), closeByButton (whether the page closes the window).
const T = window.__TARVIO__;
const status = await T.invoke('start_recording', { config: { output_dir: outputDir, framerate: 10 } });
if (!status.recording) return { started: status };
while ((await T.invoke('get_recording_status', {})).duration_secs < 2) await new Promise((f) => setTimeout(f, 100));
if (closeByButton) await T.invoke('plugin:window|close', { label: 'main' });
return 'recording';
