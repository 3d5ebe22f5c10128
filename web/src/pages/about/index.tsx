import { InfoSnippet } from './info-snippet'
import { ParamList } from './param-list'
import { Capabilities, CompanyInfo, HardwareInfo, OsInfo, SoftwareInfo } from './sections'

export function DeviceInfo() {
  return (
    <div className="flex flex-col gap-6">
      <InfoSnippet />
      <ParamList>
        <Capabilities />
        <HardwareInfo />
        <SoftwareInfo />
        <OsInfo />
        <CompanyInfo />
      </ParamList>
    </div>
  )
}
