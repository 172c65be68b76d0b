// Effects of the Settings tab at page start. (Filled in with the settings.)
export function useStealthSetting(): void {}
