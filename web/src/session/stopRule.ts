// What Stop (the button and the Start/Stop shortcut) does at a given moment.
// Start, stop, save and Sign Out take turns: while one of them is at work Stop
// does nothing, with one exception: a start that waits on the speech model
// download can be called off, since that wait lasts as long as the download.

export type StopEffect = 'stop' | 'call-off-start' | 'nothing';

export interface StopMoment {
  /** A start, stop, save or Sign Out is at work. */
  sessionBusy: boolean;
  /** The start at work waits on the speech model download. */
  startAwaitsModel: boolean;
  /** Stop has called that start off already. */
  startCalledOff: boolean;
}

export function stopEffect(moment: StopMoment): StopEffect {
  if (!moment.sessionBusy) return 'stop';
  if (moment.startAwaitsModel && !moment.startCalledOff) return 'call-off-start';
  return 'nothing';
}
