/*
 * One fixed settings document, kept as a single string literal with CR LF line ends and an
 * iso-8859-1 declaration, against which written settings are compared byte for byte.
 */
#pragma once
// The settings file for one typical set of the 26 stored values, byte for
// byte: the storage and the window must both write exactly this.

namespace ridola::test {

// Empty values are self-closing elements and flags read TRUE or FALSE; the doubled backslashes are
// C++ escapes, so the file holds single ones such as "D:\Backup\Export".
inline constexpr const char* kWorkedExampleSettings =
    "<?xml version=\"1.0\" encoding=\"iso-8859-1\"?>\r\n"
    "<Configuration>\r\n"
    "  <Hoofdscherm>\r\n"
    "    <FormVersion>0</FormVersion>\r\n"
    "    <xLoginServer_Text>(local)\\SQLEXPRESS</xLoginServer_Text>\r\n"
    "    <xLoginSQL_Text>backup</xLoginSQL_Text>\r\n"
    "    <xPaswoordSQL_Text/>\r\n"
    "    <SMTPInlognaam_Text/>\r\n"
    "    <SMTPPaswoord_Text/>\r\n"
    "    <SMTPServer_Text/>\r\n"
    "    <SMTPPostmaster_Text/>\r\n"
    "    <SMTPInloggen_Checked>FALSE</SMTPInloggen_Checked>\r\n"
    "    <AutoBackup_Checked>TRUE</AutoBackup_Checked>\r\n"
    "    <P_KOSID_Text>1234</P_KOSID_Text>\r\n"
    "    <DataCenterInlognaam_Text/>\r\n"
    "    <DataCenterPaswoord_Text/>\r\n"
    "    <Ontvangers_Text/>\r\n"
    "    <OntvangerBCC_Text/>\r\n"
    "    <DataCenterFTP_Text/>\r\n"
    "    <FTPDir_Text>/</FTPDir_Text>\r\n"
    "    <BackupMap_Text>D:\\Backup\\Export</BackupMap_Text>\r\n"
    "    <Overschrijven_Checked>TRUE</Overschrijven_Checked>\r\n"
    "    <BestemmingsMap_Text>D:\\Backup\\Kluis</BestemmingsMap_Text>\r\n"
    "    <ActiesNa_ItemIndex>2</ActiesNa_ItemIndex>\r\n"
    "    <PASSIVE_Checked>TRUE</PASSIVE_Checked>\r\n"
    "    <VerwijderNaFtp_Checked>FALSE</VerwijderNaFtp_Checked>\r\n"
    "    <ActiesNa_Align>alNone</ActiesNa_Align>\r\n"
    "    <Dagen_Value>1</Dagen_Value>\r\n"
    "    <Tijdstip_Time>000000000020E89F0E40</Tijdstip_Time>\r\n"
    "    <P_DATABASE_Text>Suite</P_DATABASE_Text>\r\n"
    "  </Hoofdscherm>\r\n"
    "</Configuration>\r\n";

}  // namespace ridola::test
