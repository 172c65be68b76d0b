import { describe, expect, it } from 'vitest';
import { stopEffect, type StopEffect, type StopMoment } from './stopRule';

describe('stopEffect', () => {
  it.each<[string, StopMoment, StopEffect]>([
    ['nothing at work: a normal stop', { sessionBusy: false, startAwaitsModel: false, startCalledOff: false }, 'stop'],
    ['a start waiting on the model download: calls it off', { sessionBusy: true, startAwaitsModel: true, startCalledOff: false }, 'call-off-start'],
    ['a start already called off: nothing more', { sessionBusy: true, startAwaitsModel: true, startCalledOff: true }, 'nothing'],
    ['a start past the download (server start, pipeline start): nothing', { sessionBusy: true, startAwaitsModel: false, startCalledOff: false }, 'nothing'],
    ['a called-off start that is ending: nothing', { sessionBusy: true, startAwaitsModel: false, startCalledOff: true }, 'nothing'],
  ])('%s', (_name, moment, effect) => {
    expect(stopEffect(moment)).toBe(effect);
  });
});
