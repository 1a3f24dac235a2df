// Recorder state as the shell shows it. Recording control proper has its own module later;
// this keeps the status and the plain start and stop calls.
import { CoreBridge, type RecordingStatus } from '../core';

export class RecordingStoreClass {
  status = $state<RecordingStatus | null>(null);

  get recording(): boolean {
    return Boolean(this.status?.recording);
  }

  hydrate = async () => {
    try {
      this.status = await CoreBridge.getRecordingStatus();
    } catch (error) {
      console.warn('Recording status restore failed', error);
    }
  };

  start = async () => {
    this.status = await CoreBridge.startRecording({});
  };

  stop = async () => {
    this.status = await CoreBridge.stopRecording();
  };
}

export const RecordingStore = new RecordingStoreClass();
