import { useStore } from '@nanostores/react'

import {
  useGnssSupported,
  useGsmSupported,
  useHasDoubleLora,
  useSettings,
  useSettingsReady,
  useVersionInfo,
  useWifiSupported,
} from '@/stores'

import { messages } from './messages'
import { ParamHeader, ParamItem, ValueSkeleton } from './param-list'

export function Capabilities() {
  const t = useStore(messages)
  const ready = useSettingsReady()
  const doubleLora = useHasDoubleLora()
  const gnss = useGnssSupported()
  const gsm = useGsmSupported()
  const wifi = useWifiSupported()
  const yesNo = (value: boolean) => (value ? t.yes : t.no)
  return (
    <>
      <ParamHeader>{t.capabilities}</ParamHeader>
      {ready ? (
        <>
          <ParamItem name={t.loraChannels} value={doubleLora ? 16 : 8} />
          <ParamItem name={t.gnssSupport} value={yesNo(gnss)} />
          <ParamItem name={t.gsmSupport} value={yesNo(gsm)} />
          <ParamItem name={t.wifiSupport} value={yesNo(wifi)} />
        </>
      ) : (
        <>
          <ParamItem name={t.gnssSupport} value={<ValueSkeleton className="w-12" />} />
          <ParamItem name={t.gsmSupport} value={<ValueSkeleton className="w-12" />} />
          <ParamItem name={t.wifiSupport} value={<ValueSkeleton className="w-12" />} />
          <ParamItem name={t.loraChannels} value={<ValueSkeleton className="w-8" />} />
        </>
      )}
    </>
  )
}

export function HardwareInfo() {
  const t = useStore(messages)
  const settings = useSettings()
  const gsm = useGsmSupported()
  const gnss = useGnssSupported()
  if (!settings) {
    return (
      <>
        <ParamHeader>{t.hardware}</ParamHeader>
        <ParamItem name={<ValueSkeleton className="w-28" />} value={<ValueSkeleton className="w-40" />} />
      </>
    )
  }
  if (!gsm && !gnss) return null
  return (
    <>
      <ParamHeader>{t.hardware}</ParamHeader>
      {gsm && <ParamItem name={t.gsmModule} value={settings.systemInfo.gsm} />}
      {gnss && <ParamItem name={t.gnssModule} value={settings.systemInfo.gnss} />}
    </>
  )
}

export function SoftwareInfo() {
  const t = useStore(messages)
  const settings = useSettings()
  const version = useVersionInfo()
  const ready = settings && version
  return (
    <>
      <ParamHeader>{t.software}</ParamHeader>
      <ParamItem
        name={t.coreVersion}
        value={ready ? settings.systemInfo.coreVersion : <ValueSkeleton className="w-20" />}
      />
      <ParamItem name={t.hostVersion} value={ready ? version.version : <ValueSkeleton className="w-16" />} />
    </>
  )
}

export function OsInfo() {
  const t = useStore(messages)
  const settings = useSettings()
  const version = useVersionInfo()
  const ready = settings && version
  return (
    <>
      <ParamHeader>{t.os}</ParamHeader>
      <ParamItem name={t.platform} value={ready ? 'Linux' : <ValueSkeleton className="w-14" />} />
      <ParamItem name={t.arch} value={ready ? version.arch : <ValueSkeleton className="w-16" />} />
      <ParamItem
        name={t.osRelease}
        value={ready ? settings.systemInfo.releaseVersion : <ValueSkeleton className="w-24" />}
      />
    </>
  )
}

export function CompanyInfo() {
  const t = useStore(messages)
  return (
    <>
      <ParamHeader>{t.manufacturer}</ParamHeader>
      <ParamItem name={t.companyName} value={t.norselName} />
      <ParamItem name={t.componyAddress} value={t.norselAddress} />
      <ParamItem name={t.componyTel} value={t.norselTel} />
    </>
  )
}
