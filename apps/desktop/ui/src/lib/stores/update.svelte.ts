// Update state as the shell shows it; the update check itself comes with its own module.
export type UpdateState = 'idle' | 'checking' | 'current' | 'available' | 'downloading' | 'ready' | 'error';

export class UpdateControllerClass {
  state = $state<UpdateState>('idle');

  get hasBadge(): boolean {
    return this.state === 'available' || this.state === 'ready';
  }

  checkOnLaunch = async () => {};
}

export const UpdateController = new UpdateControllerClass();
