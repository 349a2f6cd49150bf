-- What CloneMac.wxs cannot say through wixl, added to the package's tables by msibuild: one statement per line,
-- lines of "--" are comments; @SERVICE_NAME@ is the service's name.
--
-- Each Parameters value is written only when the administrator gave its property (SOURCETYPE in any letter case).
UPDATE `Component` SET `Condition` = 'SOURCETYPE~="wired"' WHERE `Component` = 'SourceWired'
UPDATE `Component` SET `Condition` = 'SOURCETYPE~="wireless"' WHERE `Component` = 'SourceWireless'
UPDATE `Component` SET `Condition` = 'SOURCETYPE~="bluetooth"' WHERE `Component` = 'SourceBluetooth'
UPDATE `Component` SET `Condition` = 'ENABLED' WHERE `Component` = 'Enabled'
UPDATE `Component` SET `Condition` = 'VERBOSE' WHERE `Component` = 'Verbose'
UPDATE `Component` SET `Condition` = 'TRAYOFF' WHERE `Component` = 'TrayOff'
UPDATE `Component` SET `Condition` = 'UPDATE' WHERE `Component` = 'UpdateEnabled'
-- The properties reach the part of the install that runs with the system's rights.
UPDATE `Property` SET `Value` = 'WIX_DOWNGRADE_DETECTED;WIX_UPGRADE_DETECTED;SOURCETYPE;ENABLED;VERBOSE;TRAYOFF;UPDATE' WHERE `Property` = 'SecureCustomProperties'
-- The event message file is an expandable string, as -i writes it (wixl writes a plain one).
UPDATE `Registry` SET `Value` = '#%[#ServiceExe]' WHERE `Name` = 'EventMessageFile'
-- The event source's key goes with the service.
INSERT INTO `Registry` (`Registry`, `Root`, `Key`, `Name`, `Component_`) VALUES ('EventSourceKey', 2, 'SYSTEM\CurrentControlSet\Services\EventLog\Application\@SERVICE_NAME@', '-', 'Service')
-- A service that cannot be registered fails the install: error control normal, marked vital.
UPDATE `ServiceInstall` SET `ErrorControl` = 32769 WHERE `ServiceInstall` = 'Service'
-- The company's folder goes with the last of its contents.
INSERT INTO `RemoveFile` (`FileKey`, `Component_`, `DirProperty`, `InstallMode`) VALUES ('OrvantFolder', 'Service', 'OrvantFolder', 2)
-- Installing the package again over itself repairs it.
INSERT INTO `CustomAction` (`Action`, `Type`, `Source`, `Target`) VALUES ('RepairOnInstall', 51, 'REINSTALL', 'ALL')
INSERT INTO `InstallUISequence` (`Action`, `Condition`, `Sequence`) VALUES ('RepairOnInstall', 'Installed AND NOT REMOVE AND NOT REINSTALL', 990)
INSERT INTO `InstallExecuteSequence` (`Action`, `Condition`, `Sequence`) VALUES ('RepairOnInstall', 'Installed AND NOT REMOVE AND NOT REINSTALL', 990)
-- The removal ends the tray application before its file goes: first as its Exit command does (a close request to
-- its window, in the installing user's session, before the changes begin), then every instance that is left, in
-- any session, after the service has stopped. taskkill's own exit code is ignored (none may be running).
INSERT INTO `CustomAction` (`Action`, `Type`, `Source`, `Target`) VALUES ('CloseTray', 98, 'TARGETDIR', '"[SystemFolder]taskkill.exe" /im KDXAPP32.exe')
INSERT INTO `CustomAction` (`Action`, `Type`, `Source`, `Target`) VALUES ('EndTray', 3170, 'TARGETDIR', '"[SystemFolder]taskkill.exe" /f /im KDXAPP32.exe')
INSERT INTO `InstallExecuteSequence` (`Action`, `Condition`, `Sequence`) VALUES ('CloseTray', 'REMOVE~="ALL"', 1450)
INSERT INTO `InstallExecuteSequence` (`Action`, `Condition`, `Sequence`) VALUES ('EndTray', 'REMOVE~="ALL"', 1950)
-- An upgrade: each setting the older version had (found by AppSearch as "#NUMBER") becomes its property again,
-- unless the administrator gave that property.
INSERT INTO `CustomAction` (`Action`, `Type`, `Source`, `Target`) VALUES ('KeepSourcetypeWired', 51, 'SOURCETYPE', 'wired')
INSERT INTO `InstallExecuteSequence` (`Action`, `Condition`, `Sequence`) VALUES ('KeepSourcetypeWired', 'WIX_UPGRADE_DETECTED AND NOT SOURCETYPE AND KEPT_SOURCETYPE="#14"', 51)
INSERT INTO `CustomAction` (`Action`, `Type`, `Source`, `Target`) VALUES ('KeepSourcetypeWireless', 51, 'SOURCETYPE', 'wireless')
INSERT INTO `InstallExecuteSequence` (`Action`, `Condition`, `Sequence`) VALUES ('KeepSourcetypeWireless', 'WIX_UPGRADE_DETECTED AND NOT SOURCETYPE AND KEPT_SOURCETYPE="#9"', 52)
INSERT INTO `CustomAction` (`Action`, `Type`, `Source`, `Target`) VALUES ('KeepSourcetypeBluetooth', 51, 'SOURCETYPE', 'bluetooth')
INSERT INTO `InstallExecuteSequence` (`Action`, `Condition`, `Sequence`) VALUES ('KeepSourcetypeBluetooth', 'WIX_UPGRADE_DETECTED AND NOT SOURCETYPE AND KEPT_SOURCETYPE="#10"', 53)
INSERT INTO `CustomAction` (`Action`, `Type`, `Source`, `Target`) VALUES ('KeepEnabled0', 51, 'ENABLED', '0')
INSERT INTO `InstallExecuteSequence` (`Action`, `Condition`, `Sequence`) VALUES ('KeepEnabled0', 'WIX_UPGRADE_DETECTED AND NOT ENABLED AND KEPT_ENABLED="#0"', 54)
INSERT INTO `CustomAction` (`Action`, `Type`, `Source`, `Target`) VALUES ('KeepEnabled1', 51, 'ENABLED', '1')
INSERT INTO `InstallExecuteSequence` (`Action`, `Condition`, `Sequence`) VALUES ('KeepEnabled1', 'WIX_UPGRADE_DETECTED AND NOT ENABLED AND KEPT_ENABLED="#1"', 55)
INSERT INTO `CustomAction` (`Action`, `Type`, `Source`, `Target`) VALUES ('KeepVerbose0', 51, 'VERBOSE', '0')
INSERT INTO `InstallExecuteSequence` (`Action`, `Condition`, `Sequence`) VALUES ('KeepVerbose0', 'WIX_UPGRADE_DETECTED AND NOT VERBOSE AND KEPT_VERBOSE="#0"', 56)
INSERT INTO `CustomAction` (`Action`, `Type`, `Source`, `Target`) VALUES ('KeepVerbose1', 51, 'VERBOSE', '1')
INSERT INTO `InstallExecuteSequence` (`Action`, `Condition`, `Sequence`) VALUES ('KeepVerbose1', 'WIX_UPGRADE_DETECTED AND NOT VERBOSE AND KEPT_VERBOSE="#1"', 57)
INSERT INTO `CustomAction` (`Action`, `Type`, `Source`, `Target`) VALUES ('KeepTrayoff0', 51, 'TRAYOFF', '0')
INSERT INTO `InstallExecuteSequence` (`Action`, `Condition`, `Sequence`) VALUES ('KeepTrayoff0', 'WIX_UPGRADE_DETECTED AND NOT TRAYOFF AND KEPT_TRAYOFF="#0"', 58)
INSERT INTO `CustomAction` (`Action`, `Type`, `Source`, `Target`) VALUES ('KeepTrayoff1', 51, 'TRAYOFF', '1')
INSERT INTO `InstallExecuteSequence` (`Action`, `Condition`, `Sequence`) VALUES ('KeepTrayoff1', 'WIX_UPGRADE_DETECTED AND NOT TRAYOFF AND KEPT_TRAYOFF="#1"', 59)
INSERT INTO `CustomAction` (`Action`, `Type`, `Source`, `Target`) VALUES ('KeepUpdate0', 51, 'UPDATE', '0')
INSERT INTO `InstallExecuteSequence` (`Action`, `Condition`, `Sequence`) VALUES ('KeepUpdate0', 'WIX_UPGRADE_DETECTED AND NOT UPDATE AND KEPT_UPDATE="#0"', 60)
INSERT INTO `CustomAction` (`Action`, `Type`, `Source`, `Target`) VALUES ('KeepUpdate1', 51, 'UPDATE', '1')
INSERT INTO `InstallExecuteSequence` (`Action`, `Condition`, `Sequence`) VALUES ('KeepUpdate1', 'WIX_UPGRADE_DETECTED AND NOT UPDATE AND KEPT_UPDATE="#1"', 61)
