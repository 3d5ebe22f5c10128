/** Model kinds of the base station, as the CONNECT frame carries them. */
export const BS_TYPE = {
  Alvo: 0,
  Brenu: 1,
  Cadri: 2,
  CadriPro: 3,
} as const

export type BsType = (typeof BS_TYPE)[keyof typeof BS_TYPE]

/** The host's answers to LOGIN. */
export const LOGIN_STATUS = {
  wrong: 0,
  success: 1,
  already: 2,
} as const

/** Time-outs of the awaiting operations, in milliseconds. */
export const SHORT_TIMEOUT_MS = 4000
export const LONG_TIMEOUT_MS = 7000

/** Payloads of the REQUEST frames the core application understands. */
export const REQUEST = {
  serverState: '--10 State',
  serverStart: '--10 Start',
  serverStop: '--10 Stop',
  serverEnable: '--10 Enable',
  serverDisable: '--10 Disable',
  resetAll: '--20',
  resetLora: '--21',
  saveSettings: '--25',
  getSettings: '--26',
  logsStart: '--50 Start',
  logsStop: '--50 Stop',
  logsShow: '--50 Show',
  logsHide: '--50 Hide',
  secondLoraState: '--50 State',
  secondLoraRun: '--50 Run_X16',
  secondLoraStop: '--50 Stop_X16',
  restart: '--90',
} as const

/** ERROR codes the core application may send; none of them needs an action. */
export const KNOWN_ERROR_CODES: ReadonlySet<string> = new Set([
  '1001', '1003', '1004', '1005', '1006', '1007', '1008', '1009', '9909', '1010',
  '9910', '1011', '1012', '1021', '1022', '1023', '1024', '1025', '1026', '1027',
  '1028', '1031', '1032', '1041', '1042', '1043', '1044', '1046', '1047', '1048',
  '1049', '1101', '1102', '1103', '1104', '1106', '1107',
])
