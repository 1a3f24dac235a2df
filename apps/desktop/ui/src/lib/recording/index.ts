// Recording on the interface: preferences, control, the bar, the saved prompt and the automatic pieces.
export * from './defaults';
