import { useStore } from '@nanostores/react'
import { $isAuth } from './auth'
import { $isDisconnected, $reconnectTimes } from './connection'
import {
  $bsType,
  $hasDoubleLora,
  $hasNorselServer,
  $isGnssSupported,
  $isGsmSupported,
  $isLogsSupported,
  $isWifiSupported,
  $settings,
  $settingsReady,
  $versionInfo,
} from './station'

export const useDisconnected = () => useStore($isDisconnected)
export const useReconnectCount = () => useStore($reconnectTimes)
export const useAuth = () => useStore($isAuth)
export const useBsType = () => useStore($bsType)
export const useVersionInfo = () => useStore($versionInfo)
export const useSettings = () => useStore($settings)
export const useSettingsReady = () => useStore($settingsReady)
export const useGsmSupported = () => useStore($isGsmSupported)
export const useGnssSupported = () => useStore($isGnssSupported)
export const useWifiSupported = () => useStore($isWifiSupported)
export const useHasDoubleLora = () => useStore($hasDoubleLora)
export const useHasNorselServer = () => useStore($hasNorselServer)
export const useIsLogsSupported = () => useStore($isLogsSupported)
