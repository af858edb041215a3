<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="hr_HR">
<context>
    <name>ActivationCodeDialog</name>
    <message>
        <source>Validate activation code</source>
        <translation>Provjera aktivacijskog koda</translation>
    </message>
    <message>
        <source>Activation code sent to: number/email</source>
        <translation>Aktivacijski kod poslan je na: broj/e-pošta</translation>
    </message>
    <message>
        <source>Activation code expires at: date time string</source>
        <translation>Aktivacijski kod istječe: datum i vrijeme</translation>
    </message>
    <message>
        <source>Enter received 6 digit code</source>
        <translation>Unesite primljeni šesteroznamenkasti kod</translation>
    </message>
    <message>
        <source>Continue</source>
        <translation>Nastavi</translation>
    </message>
</context>
<context>
    <name>ActivationInfoDialog</name>
    <message>
        <source>Activation info</source>
        <translation>Podaci o aktivaciji</translation>
    </message>
    <message>
        <source>Your card has been configured for SMS activation</source>
        <translation>Vaša kartica podešena je za aktivaciju SMS-om</translation>
    </message>
    <message>
        <source>Activation code will be sent to number/email</source>
        <translation>Aktivacijski kod bit će poslan na broj/e-poštu</translation>
    </message>
    <message>
        <source>Send Code</source>
        <translation>Pošalji kod</translation>
    </message>
</context>
<context>
    <name>InitDialog</name>
    <message>
        <source>Initialize Card</source>
        <translation>Inicijaliziraj karticu</translation>
    </message>
    <message>
        <source>Applet Directory:</source>
        <translation>Direktorij apleta:</translation>
    </message>
    <message>
        <source>...</source>
        <translation>...</translation>
    </message>
    <message>
        <source>Cancel</source>
        <translation>Odustani</translation>
    </message>
    <message>
        <source>Ok</source>
        <translation>U redu</translation>
    </message>
</context>
<context>
    <name>PersoDialog</name>
    <message>
        <source>Import Data</source>
        <translation>Uvoz podataka</translation>
    </message>
    <message>
        <source>Data File:</source>
        <translation>Datoteka podataka:</translation>
    </message>
    <message>
        <source>...</source>
        <translation>...</translation>
    </message>
    <message>
        <source>Card Id</source>
        <translation>Id kartice</translation>
    </message>
    <message>
        <source>Card Number</source>
        <translation>Broj kartice</translation>
    </message>
    <message>
        <source>First Name</source>
        <translation>Ime</translation>
    </message>
    <message>
        <source>Last Name</source>
        <translation>Prezime</translation>
    </message>
    <message>
        <source>Cancel</source>
        <translation>Odustani</translation>
    </message>
    <message>
        <source>Ok</source>
        <translation>U redu</translation>
    </message>
</context>
<context>
    <name>PinDialog</name>
    <message>
        <source>Form</source>
        <translation>Obrazac</translation>
    </message>
    <message>
        <source>Current PIN</source>
        <translation>Trenutni PIN</translation>
    </message>
    <message>
        <source>Authentication PIN</source>
        <translation>PIN za autentifikaciju</translation>
    </message>
    <message>
        <source>PIN Confirmation</source>
        <translation>Potvrda PIN-a</translation>
    </message>
    <message>
        <source>Signature PIN</source>
        <translation>PIN za potpis</translation>
    </message>
    <message>
        <source>Admin PIN</source>
        <translation>Administratorski PIN</translation>
    </message>
    <message>
        <source>PUK</source>
        <translation>PUK</translation>
    </message>
    <message>
        <source>PUK Confirmation</source>
        <translation>Potvrda PUK-a</translation>
    </message>
    <message>
        <source>Validation</source>
        <translation>Provjera</translation>
    </message>
    <message>
        <source>Must contain exact %1 characters</source>
        <translation>Mora sadržavati točno %1 znakova</translation>
    </message>
    <message>
        <source>Must contain maximum %1 characters</source>
        <translation>Mora sadržavati najviše %1 znakova</translation>
    </message>
    <message>
        <source>Must be different than current value</source>
        <translation>Mora se razlikovati od trenutne vrijednosti</translation>
    </message>
    <message>
        <source>Must be correctly confirmed</source>
        <translation>Mora biti ispravno potvrđen</translation>
    </message>
    <message>
        <source>Must contain numbers or letters</source>
        <translation>Mora sadržavati brojke ili slova</translation>
    </message>
    <message>
        <source>Must contain at least %1 characters</source>
        <translation>Mora sadržavati najmanje %1 znakova</translation>
    </message>
    <message>
        <source>Cancel</source>
        <translation>Odustani</translation>
    </message>
    <message>
        <source>Ok</source>
        <translation>U redu</translation>
    </message>
</context>
<context>
    <name>QActivationCodeDialog</name>
    <message>
        <source>Activation code sent to</source>
        <translation>Aktivacijski kod poslan je na</translation>
    </message>
    <message>
        <source>Activation code expires at</source>
        <translation>Aktivacijski kod istječe</translation>
    </message>
</context>
<context>
    <name>QActivationInfoDialog</name>
    <message>
        <source>Your card has been configured for SMS activation</source>
        <translation>Vaša kartica podešena je za aktivaciju SMS-om</translation>
    </message>
    <message>
        <source>Your card has been configured for E-Mail activation</source>
        <translation>Vaša kartica podešena je za aktivaciju e-poštom</translation>
    </message>
    <message>
        <source>Activation code will be sent to</source>
        <translation>Aktivacijski kod bit će poslan na</translation>
    </message>
</context>
<context>
    <name>QDialogButtonBox</name>
    <message>
        <source>&amp;Yes</source>
        <translation>&amp;Da</translation>
    </message>
    <message>
        <source>&amp;No</source>
        <translation>&amp;Ne</translation>
    </message>
    <message>
        <source>Yes</source>
        <translation>Da</translation>
    </message>
    <message>
        <source>No</source>
        <translation>Ne</translation>
    </message>
    <message>
        <source>OK</source>
        <translation>U redu</translation>
    </message>
    <message>
        <source>Cancel</source>
        <translation>Odustani</translation>
    </message>
    <message>
        <source>Open</source>
        <translation>Otvori</translation>
    </message>
</context>
<context>
    <name>QFileDialog</name>
    <message>
        <source>Look in:</source>
        <translation>Traži u:</translation>
    </message>
    <message>
        <source>File &amp;name:</source>
        <translation>&amp;Naziv datoteke:</translation>
    </message>
    <message>
        <source>Files of type:</source>
        <translation>Vrsta datoteka:</translation>
    </message>
    <message>
        <source>&amp;Open</source>
        <translation>&amp;Otvori</translation>
    </message>
    <message>
        <source>Back</source>
        <translation>Natrag</translation>
    </message>
    <message>
        <source>Forward</source>
        <translation>Naprijed</translation>
    </message>
    <message>
        <source>Parent Directory</source>
        <translation>Nadređena mapa</translation>
    </message>
    <message>
        <source>Create New Folder</source>
        <translation>Stvori novu mapu</translation>
    </message>
    <message>
        <source>List View</source>
        <translation>Prikaz popisa</translation>
    </message>
    <message>
        <source>Detail View</source>
        <translation>Detaljni prikaz</translation>
    </message>
</context>
<context>
    <name>QFileSystemModel</name>
    <message>
        <source>Name</source>
        <translation>Naziv</translation>
    </message>
    <message>
        <source>Size</source>
        <translation>Veličina</translation>
    </message>
    <message>
        <source>Type</source>
        <comment>All other platforms</comment>
        <translation>Vrsta</translation>
    </message>
    <message>
        <source>Date Modified</source>
        <translation>Datum izmjene</translation>
    </message>
    <message>
        <source>Computer</source>
        <translation>Računalo</translation>
    </message>
</context>
<context>
    <name>QInitDialog</name>
    <message>
        <source>Select Applet Directory</source>
        <translation>Odaberite direktorij apleta</translation>
    </message>
</context>
<context>
    <name>QObject</name>
    <message>
        <source>Smart card middleware</source>
        <translation>Međuprogram za pametne kartice</translation>
    </message>
    <message>
        <source>Version %1</source>
        <translation>Verzija %1</translation>
    </message>
    <message>
        <source>Copyright © %1</source>
        <translation>Autorsko pravo © %1</translation>
    </message>
</context>
<context>
    <name>QPersoDialog</name>
    <message>
        <source>Unable to open file. The file is used by another process.</source>
        <translation>Datoteku nije moguće otvoriti. Datoteku koristi drugi proces.</translation>
    </message>
    <message>
        <source>Error while parsing XML file. Invalid XML file.</source>
        <translation>Greška pri čitanju XML datoteke. Neispravna XML datoteka.</translation>
    </message>
    <message>
        <source>No cards defined in XML.</source>
        <translation>U XML datoteci nije zadana nijedna kartica.</translation>
    </message>
    <message>
        <source>No data selected.</source>
        <translation>Nisu odabrani podaci.</translation>
    </message>
    <message>
        <source>Select Data File</source>
        <translation>Odaberite datoteku podataka</translation>
    </message>
    <message>
        <source>XML files (*.xml)</source>
        <translation>XML datoteke (*.xml)</translation>
    </message>
    <message>
        <source>Error</source>
        <translation>Greška</translation>
    </message>
</context>
<context>
    <name>QPinDialog</name>
    <message>
        <source>Card Activation</source>
        <translation>Aktivacija kartice</translation>
    </message>
    <message>
        <source>Initial PIN</source>
        <translation>Početni PIN</translation>
    </message>
    <message>
        <source>Identification PIN</source>
        <translation>PIN za identifikaciju</translation>
    </message>
    <message>
        <source>User PIN</source>
        <translation>Korisnički PIN</translation>
    </message>
    <message>
        <source>Card Unlock</source>
        <translation>Otključavanje kartice</translation>
    </message>
    <message>
        <source>New PIN</source>
        <translation>Novi PIN</translation>
    </message>
    <message>
        <source>Signature PIN Change</source>
        <translation>Promjena PIN-a za potpis</translation>
    </message>
    <message>
        <source>Admin PIN Change</source>
        <translation>Promjena administratorskog PIN-a</translation>
    </message>
    <message>
        <source>Identification PIN Change</source>
        <translation>Promjena PIN-a za identifikaciju</translation>
    </message>
    <message>
        <source>User PIN Change</source>
        <translation>Promjena korisničkog PIN-a</translation>
    </message>
    <message>
        <source>PUK Change</source>
        <translation>Promjena PUK-a</translation>
    </message>
    <message>
        <source>Current PUK</source>
        <translation>Trenutni PUK</translation>
    </message>
    <message>
        <source>New PUK</source>
        <translation>Novi PUK</translation>
    </message>
    <message>
        <source>PUK Confirmation</source>
        <translation>Potvrda PUK-a</translation>
    </message>
    <message>
        <source>PUK</source>
        <translation>PUK</translation>
    </message>
    <message>
        <source>Signature PIN Unlock</source>
        <translation>Deblokada PIN-a za potpis</translation>
    </message>
    <message>
        <source>Identification PIN Unlock</source>
        <translation>Deblokada PIN-a za identifikaciju</translation>
    </message>
    <message>
        <source>Must contain exact %1 characters</source>
        <translation>Mora sadržavati točno %1 znakova</translation>
    </message>
    <message>
        <source>Must contain at least %1 characters</source>
        <translation>Mora sadržavati najmanje %1 znakova</translation>
    </message>
    <message>
        <source>Must contain maximum %1 characters</source>
        <translation>Mora sadržavati najviše %1 znakova</translation>
    </message>
    <message>
        <source>Please try the action again.
If the error persist please contact your System Administrator.</source>
        <translation>Molim pokušajte ponovno.
Ako se greška ponovi, obratite se administratoru sustava.</translation>
    </message>
    <message>
        <source>Error</source>
        <translation>Greška</translation>
    </message>
    <message>
        <source>Information</source>
        <translation>Informacija</translation>
    </message>
    <message>
        <source>The PIN has been changed successfully.</source>
        <translation>PIN je uspješno promijenjen.</translation>
    </message>
    <message>
        <source>Change of PIN failed.</source>
        <translation>Promjena PIN-a nije uspjela.</translation>
    </message>
    <message>
        <source>The current PIN value is not correct.
Remaining %1 tries.</source>
        <translation>Trenutna vrijednost PIN-a nije ispravna.
Preostalo pokušaja: %1.</translation>
    </message>
    <message>
        <source>The PUK has been changed successfully.</source>
        <translation>PUK je uspješno promijenjen.</translation>
    </message>
    <message>
        <source>Change of PUK failed.</source>
        <translation>Promjena PUK-a nije uspjela.</translation>
    </message>
    <message>
        <source>The current PUK value is not correct.
Remaining %1 tries.</source>
        <translation>Trenutna vrijednost PUK-a nije ispravna.
Preostalo pokušaja: %1.</translation>
    </message>
    <message>
        <source>The PIN has been unlocked successfully.</source>
        <translation>PIN je uspješno deblokiran.</translation>
    </message>
    <message>
        <source>PIN unlock failed.</source>
        <translation>Deblokada PIN-a nije uspjela.</translation>
    </message>
    <message>
        <source>The PUK value is not correct.
Remaining %1 tries.</source>
        <translation>Vrijednost PUK-a nije ispravna.
Preostalo pokušaja: %1.</translation>
    </message>
    <message>
        <source>The card has been successfully unlocked.</source>
        <translation>Kartica je uspješno otključana.</translation>
    </message>
    <message>
        <source>Card unlock failed.</source>
        <translation>Otključavanje kartice nije uspjelo.</translation>
    </message>
    <message>
        <source>Card activation failed.</source>
        <translation>Aktivacija kartice nije uspjela.</translation>
    </message>
    <message>
        <source>The initial PIN value is not correct.
Remaining %1 tries.</source>
        <translation>Vrijednost početnog PIN-a nije ispravna.
Preostalo pokušaja: %1.</translation>
    </message>
    <message>
        <source>The initial PIN value is not correct.
You have reached maximum tries limit. The card will be locked.</source>
        <translation>Vrijednost početnog PIN-a nije ispravna.
Dosegnut je najveći dopušteni broj pokušaja. Kartica će biti zaključana.</translation>
    </message>
    <message>
        <source>Used</source>
        <translation>Iskorišten</translation>
    </message>
    <message>
        <source>Set on the card</source>
        <translation>Postavljen na kartici</translation>
    </message>
    <message>
        <source>card activation</source>
        <translation>aktivacija kartice</translation>
    </message>
    <message>
        <source>Set on the card: %1.</source>
        <translation>Postavljeno na kartici: %1.</translation>
    </message>
    <message>
        <source>Left to do: %1. Press Ok to go on.</source>
        <translation>Preostaje: %1. Pritisnite U redu za nastavak.</translation>
    </message>
</context>
<context>
    <name>QPlatformTheme</name>
    <message>
        <source>&amp;Yes</source>
        <translation>&amp;Da</translation>
    </message>
    <message>
        <source>&amp;No</source>
        <translation>&amp;Ne</translation>
    </message>
    <message>
        <source>Yes</source>
        <translation>Da</translation>
    </message>
    <message>
        <source>No</source>
        <translation>Ne</translation>
    </message>
    <message>
        <source>OK</source>
        <translation>U redu</translation>
    </message>
    <message>
        <source>Cancel</source>
        <translation>Odustani</translation>
    </message>
    <message>
        <source>Open</source>
        <translation>Otvori</translation>
    </message>
</context>
<context>
    <name>Velmoro</name>
    <message>
        <source>Unable to open secure channel.</source>
        <translation>Nije moguće otvoriti sigurni kanal.</translation>
    </message>
    <message>
        <source>Please try the action again.
If the error persist please contact your System Administrator.</source>
        <translation>Molim pokušajte ponovno.
Ako se greška ponovi, obratite se administratoru sustava.</translation>
    </message>
    <message>
        <source>Unknown error has occured.</source>
        <translation>Dogodila se nepoznata greška.</translation>
    </message>
    <message>
        <source>Authentication Certificate</source>
        <translation>Certifikat za autentikaciju</translation>
    </message>
    <message>
        <source>Signature Certificate</source>
        <translation>Certifikat za potpis</translation>
    </message>
    <message>
        <source>Additional Certificate</source>
        <translation>Dodatni certifikat</translation>
    </message>
    <message>
        <source>Error</source>
        <translation>Greška</translation>
    </message>
    <message>
        <source>The application could not be started.</source>
        <translation>Aplikaciju nije moguće pokrenuti.</translation>
    </message>
    <message>
        <source>Please connect smart card reader to the workstation</source>
        <translation>Molim spojite čitač pametnih kartica na računalo</translation>
    </message>
    <message>
        <source>Please insert the card into reader</source>
        <translation>Molim umetnite karticu u čitač</translation>
    </message>
    <message>
        <source>Information</source>
        <translation>Informacije</translation>
    </message>
    <message>
        <source>Yes</source>
        <translation>Da</translation>
    </message>
    <message>
        <source>No</source>
        <translation>Ne</translation>
    </message>
    <message>
        <source>Initializing card...</source>
        <translation>Inicijalizacija kartice...</translation>
    </message>
    <message>
        <source>The card has been successfully initialized.</source>
        <translation>Kartica je uspješno inicijalizirana.</translation>
    </message>
    <message>
        <source>Card initialization failed.</source>
        <translation>Inicijalizacija kartice nije uspjela.</translation>
    </message>
    <message>
        <source>Not Exists</source>
        <translation>Ne postoji</translation>
    </message>
    <message>
        <source>?</source>
        <translation>?</translation>
    </message>
    <message>
        <source>Exists</source>
        <translation>Postoji</translation>
    </message>
    <message>
        <source>Unknown Card</source>
        <translation>Nepoznata kartica</translation>
    </message>
    <message>
        <source>User PIN</source>
        <translation>Korisnički PIN</translation>
    </message>
    <message>
        <source>Reference Number</source>
        <translation>Referentni broj</translation>
    </message>
    <message>
        <source>Identification Certificate</source>
        <translation>Certifikat za identifikaciju</translation>
    </message>
    <message>
        <source>ZOR eID Card</source>
        <translation>ZOR eID kartica</translation>
    </message>
    <message>
        <source>eZEB Card</source>
        <translation>eZEB kartica</translation>
    </message>
    <message>
        <source>Member Number</source>
        <translation>Članski broj</translation>
    </message>
    <message>
        <source>Pravenna Card</source>
        <translation>Pravenna kartica</translation>
    </message>
    <message>
        <source>FENN Corporate Card</source>
        <translation>FENN poslovna kartica</translation>
    </message>
    <message>
        <source>Encryption Certificate</source>
        <translation>Certifikat za šifriranje</translation>
    </message>
    <message>
        <source>ZOR eID Health Card</source>
        <translation>ZOR eID zdravstvena kartica</translation>
    </message>
    <message>
        <source>MBO</source>
        <translation>MBO</translation>
    </message>
    <message>
        <source>Not Installed</source>
        <translation>Nije instalirana</translation>
    </message>
    <message>
        <source>Not Configured</source>
        <translation>Nije konfigurirana</translation>
    </message>
    <message>
        <source>Not Personalized</source>
        <translation>Nije personalizirana</translation>
    </message>
    <message>
        <source>Not Activated</source>
        <translation>Nije aktivirana</translation>
    </message>
    <message>
        <source>Activated</source>
        <translation>Aktivirana</translation>
    </message>
    <message>
        <source>Locked</source>
        <translation>Zaključana</translation>
    </message>
    <message>
        <source>Changing PUK...</source>
        <translation>Promjena PUK-a...</translation>
    </message>
    <message>
        <source>Changing PIN...</source>
        <translation>Promjena PIN-a...</translation>
    </message>
    <message>
        <source>Unlocking PIN...</source>
        <translation>Deblokada PIN-a...</translation>
    </message>
    <message>
        <source>Unlocking card...</source>
        <translation>Otključavanje kartice...</translation>
    </message>
    <message>
        <source>Confirm Card Locking</source>
        <translation>Potvrda zaključavanja kartice</translation>
    </message>
    <message>
        <source>Are you sure you want to lock the card?</source>
        <translation>Jeste li sigurni da želite zaključati karticu?</translation>
    </message>
    <message>
        <source>Locking card...</source>
        <translation>Zaključavanje kartice...</translation>
    </message>
    <message>
        <source>The card has been successfully locked.</source>
        <translation>Kartica je uspješno zaključana.</translation>
    </message>
    <message>
        <source>Card lock failed.</source>
        <translation>Zaključavanje kartice nije uspjelo.</translation>
    </message>
    <message>
        <source>The certificate has been successfully imported.</source>
        <translation>Certifikat je uspješno uvezen.</translation>
    </message>
    <message>
        <source>The certificate has been successfully removed.</source>
        <translation>Certifikat je uspješno uklonjen.</translation>
    </message>
    <message>
        <source>Importing Certificate...</source>
        <translation>Uvoz certifikata...</translation>
    </message>
    <message>
        <source>Select Certificate</source>
        <translation>Odaberite certifikat</translation>
    </message>
    <message>
        <source>PKCS#12</source>
        <translation>PKCS#12</translation>
    </message>
    <message>
        <source>All Files</source>
        <translation>Sve datoteke</translation>
    </message>
    <message>
        <source>Input Password</source>
        <translation>Unos lozinke</translation>
    </message>
    <message>
        <source>Type the password for the private key.</source>
        <translation>Upišite lozinku privatnog ključa.</translation>
    </message>
    <message>
        <source>Password</source>
        <translation>Lozinka</translation>
    </message>
    <message>
        <source>Import of certificate failed.</source>
        <translation>Uvoz certifikata nije uspio.</translation>
    </message>
    <message>
        <source>The contained key size is not valid.</source>
        <translation>Veličina sadržanog ključa nije ispravna.</translation>
    </message>
    <message>
        <source>The contained key type is not valid.</source>
        <translation>Vrsta sadržanog ključa nije ispravna.</translation>
    </message>
    <message>
        <source>The file does not contain user certificate.</source>
        <translation>Datoteka ne sadrži korisnički certifikat.</translation>
    </message>
    <message>
        <source>The file does not contain private key.</source>
        <translation>Datoteka ne sadrži privatni ključ.</translation>
    </message>
    <message>
        <source>The password you entered is incorrect.</source>
        <translation>Unesena lozinka nije ispravna.</translation>
    </message>
    <message>
        <source>The file is not in correct format.</source>
        <translation>Datoteka nije u ispravnom formatu.</translation>
    </message>
    <message>
        <source>Unable to open file.</source>
        <translation>Datoteku nije moguće otvoriti.</translation>
    </message>
    <message>
        <source>Unable to open administrative access to card.</source>
        <translation>Nije moguće otvoriti administrativni pristup kartici.</translation>
    </message>
    <message>
        <source>Confirm Certificate Removal</source>
        <translation>Potvrda uklanjanja certifikata</translation>
    </message>
    <message>
        <source>Are you sure you want to remove the certificate from card?</source>
        <translation>Jeste li sigurni da želite ukloniti certifikat s kartice?</translation>
    </message>
    <message>
        <source>Remove of certificate failed.</source>
        <translation>Uklanjanje certifikata nije uspjelo.</translation>
    </message>
    <message>
        <source>Removing certificate...</source>
        <translation>Uklanjanje certifikata...</translation>
    </message>
    <message>
        <source>Synchronizing Data with CMS...</source>
        <translation>Sinkronizacija podataka s CMS-om...</translation>
    </message>
    <message>
        <source>Synchronizing Data with RA...</source>
        <translation>Sinkronizacija podataka s RA-om...</translation>
    </message>
    <message>
        <source>The card has been successfully unlocked.</source>
        <translation>Kartica je uspješno otključana.</translation>
    </message>
    <message>
        <source>The PIN-reset letter could not be printed.</source>
        <translation>Dopis s novim PIN-om nije ispisan.</translation>
    </message>
    <message>
        <source>The card has been unlocked with a new PIN, but the letter that carries the PIN did not go out to the printer. The card-management service has been told that the unlock failed.</source>
        <translation>Kartica je otključana s novim PIN-om, ali dopis s tim PIN-om nije poslan na pisač. Sustavu za upravljanje karticama javljeno je da otključavanje nije uspjelo.</translation>
    </message>
    <message>
        <source>Please try again.
If the error persist please contact your System Administrator.</source>
        <translation>Molim pokušajte ponovno.
Ako se greška ponovi, obratite se administratoru sustava.</translation>
    </message>
    <message>
        <source>Activating card...</source>
        <translation>Aktivacija kartice...</translation>
    </message>
    <message>
        <source>Unable to check card.</source>
        <translation>Provjera kartice nije moguća.</translation>
    </message>
    <message>
        <source>Card check request failed.</source>
        <translation>Zahtjev za provjeru kartice nije uspio.</translation>
    </message>
    <message>
        <source>Fallback to offline activation.
If the error persist please contact your System Administrator.</source>
        <translation>Slijedi izvanmrežna aktivacija.
Ako se greška ponovi, obratite se administratoru sustava.</translation>
    </message>
    <message>
        <source>Invalid check card data received.</source>
        <translation>Primljeni su neispravni podaci provjere kartice.</translation>
    </message>
    <message>
        <source>Card activation start request failed.</source>
        <translation>Zahtjev za početak aktivacije kartice nije uspio.</translation>
    </message>
    <message>
        <source>Unable to send activation code.</source>
        <translation>Slanje aktivacijskog koda nije moguće.</translation>
    </message>
    <message>
        <source>Invalid start card activation data received.</source>
        <translation>Primljeni su neispravni podaci početka aktivacije kartice.</translation>
    </message>
    <message>
        <source>Card validation request failed.</source>
        <translation>Zahtjev za provjeru aktivacijskog koda nije uspio.</translation>
    </message>
    <message>
        <source>Invalid activation code.</source>
        <translation>Neispravan aktivacijski kod.</translation>
    </message>
    <message>
        <source>Unable to validate card.</source>
        <translation>Provjera kartice nije uspjela.</translation>
    </message>
    <message>
        <source>Update Required</source>
        <translation>Obavezno ažuriranje</translation>
    </message>
    <message>
        <source>New critical update is available. Please start the update in package manager (Software Updater, Software, Synaptic, AUR, apt, dnf).</source>
        <translation>Dostupno je kritično ažuriranje. Molim pokrenite ažuriranje u upravitelju paketa (Software Updater, Software, Synaptic, AUR, apt, dnf).</translation>
    </message>
    <message>
        <source>Please install update as soon as possible.</source>
        <translation>Molim instalirajte ažuriranje što je prije moguće.</translation>
    </message>
    <message>
        <source>Update Available</source>
        <translation>Ažuriranje dostupno</translation>
    </message>
    <message>
        <source>New update is available. Please start the update in package manager (Software Updater, Software, Synaptic, AUR, apt, dnf).</source>
        <translation>Dostupno je novo ažuriranje. Molim pokrenite ažuriranje u upravitelju paketa (Software Updater, Software, Synaptic, AUR, apt, dnf).</translation>
    </message>
    <message>
        <source>The card has been successfully activated!</source>
        <translation>Kartica je uspješno aktivirana!</translation>
    </message>
    <message>
        <source>Please activate &lt;b&gt;Zerako&lt;/b&gt; service. In case of issues with activation please try reinserting the card into reader.</source>
        <translation>Molim aktivirajte uslugu &lt;b&gt;Zerako&lt;/b&gt;. U slučaju poteškoća s aktivacijom pokušajte ponovno umetnuti karticu u čitač.</translation>
    </message>
    <message>
        <source>The card has been successfully activated! Please reinsert the card into reader.</source>
        <translation>Kartica je uspješno aktivirana! Molim ponovno umetnite karticu u čitač.</translation>
    </message>
    <message>
        <source>Unable to display picture. Picture format not supported.</source>
        <translation>Nije moguće prikazati sliku. Format slike nije podržan.</translation>
    </message>
    <message>
        <source>N/A</source>
        <translation>N/D</translation>
    </message>
    <message>
        <source>Error loading data.</source>
        <translation>Greška pri učitavanju podataka.</translation>
    </message>
    <message>
        <source>Please reinsert the card into reader.</source>
        <translation>Molim ponovno umetnite karticu u čitač.</translation>
    </message>
    <message>
        <source>Loading Data...</source>
        <translation>Učitavanje podataka...</translation>
    </message>
    <message>
        <source>Reader</source>
        <translation>Čitač</translation>
    </message>
    <message>
        <source>Card not known</source>
        <translation>Nepoznata kartica</translation>
    </message>
    <message>
        <source>Card not present</source>
        <translation>Kartica nije umetnuta</translation>
    </message>
    <message>
        <source>Confirm Personalization</source>
        <translation>Potvrda personalizacije</translation>
    </message>
    <message>
        <source>Are you sure you want to personalize card with the displayed data?</source>
        <translation>Jeste li sigurni da želite personalizirati karticu prikazanim podacima?</translation>
    </message>
    <message>
        <source>The card has been successfully personalized.</source>
        <translation>Kartica je uspješno personalizirana.</translation>
    </message>
    <message>
        <source>Personalization failed.</source>
        <translation>Personalizacija nije uspjela.</translation>
    </message>
    <message>
        <source>Personalizing card...</source>
        <translation>Personalizacija kartice...</translation>
    </message>
    <message>
        <source>Importing data...</source>
        <translation>Uvoz podataka...</translation>
    </message>
    <message>
        <source>Import of data failed.</source>
        <translation>Uvoz podataka nije uspio.</translation>
    </message>
    <message>
        <source>Error code [%1]</source>
        <translation>Šifra greške [%1]</translation>
    </message>
    <message>
        <source>Card activation failed.</source>
        <translation>Aktivacija kartice nije uspjela.</translation>
    </message>
    <message>
        <source>The card has not taken the activated state.</source>
        <translation>Kartica nije prešla u aktivirano stanje.</translation>
    </message>
    <message>
        <source>No printer is available for the PIN-reset letter.</source>
        <translation>Nije dostupan pisač za dopis s novim PIN-om.</translation>
    </message>
    <message>
        <source>The card has not been changed. Its unlock stays pending at the card-management service and is carried out when the card is read again with a printer available.</source>
        <translation>Kartica nije promijenjena. Njezino otključavanje ostaje na čekanju u sustavu za upravljanje karticama i izvodi se kad se kartica ponovno pročita uz dostupan pisač.</translation>
    </message>
    <message>
        <source>The card could not be unlocked.</source>
        <translation>Karticu nije moguće otključati.</translation>
    </message>
    <message>
        <source>Locking the card before its unlock did not bring it to the locked state, and its PINs may now be blocked. The card-management service has been told that the unlock failed.</source>
        <translation>Zaključavanje kartice prije otključavanja nije je dovelo u zaključano stanje, a njezini PIN-ovi sada mogu biti blokirani. Sustavu za upravljanje karticama javljeno je da otključavanje nije uspjelo.</translation>
    </message>
    <message>
        <source>The card is now not activated and keeps its old identification PIN: the new PIN could not be written to it. The unlock stays pending at the card-management service and is carried out again when the card is read again.</source>
        <translation>Kartica sada nije aktivirana i zadržava stari PIN za identifikaciju: novi PIN nije bilo moguće zapisati na nju. Otključavanje ostaje na čekanju u sustavu za upravljanje karticama i ponovno se izvodi kad se kartica ponovno pročita.</translation>
    </message>
    <message>
        <source>The card was removed or changed in the meantime. Nothing was done.</source>
        <translation>Kartica je u međuvremenu uklonjena ili zamijenjena. Ništa nije učinjeno.</translation>
    </message>
</context>
<context>
    <name>VelmoroClass</name>
    <message>
        <source>Basic Info</source>
        <translation>Osnovni podaci</translation>
    </message>
    <message>
        <source>ATR</source>
        <translation>ATR</translation>
    </message>
    <message>
        <source>Serial Number</source>
        <translation>Serijski broj</translation>
    </message>
    <message>
        <source>Version</source>
        <translation>Verzija</translation>
    </message>
    <message>
        <source>UUID</source>
        <translation>UUID</translation>
    </message>
    <message>
        <source>Status</source>
        <translation>Status</translation>
    </message>
    <message>
        <source>Issuer</source>
        <translation>Izdavatelj</translation>
    </message>
    <message>
        <source>Issuing State</source>
        <translation>Država izdavanja</translation>
    </message>
    <message>
        <source>TextLabel</source>
        <translation>Tekst</translation>
    </message>
    <message>
        <source>Expiration Date</source>
        <translation>Datum isteka</translation>
    </message>
    <message>
        <source>Issue Date</source>
        <translation>Datum izdavanja</translation>
    </message>
    <message>
        <source>Card Number</source>
        <translation>Broj kartice</translation>
    </message>
    <message>
        <source>User Data</source>
        <translation>Korisnički podaci</translation>
    </message>
    <message>
        <source>Size</source>
        <translation>Veličina</translation>
    </message>
    <message>
        <source>...</source>
        <translation>...</translation>
    </message>
    <message>
        <source>Residence</source>
        <translation>Prebivalište</translation>
    </message>
    <message>
        <source>Department</source>
        <translation>Odjel</translation>
    </message>
    <message>
        <source>Gender</source>
        <translation>Spol</translation>
    </message>
    <message>
        <source>OIB</source>
        <translation>OIB</translation>
    </message>
    <message>
        <source>Birth Date</source>
        <translation>Datum rođenja</translation>
    </message>
    <message>
        <source>First Name</source>
        <translation>Ime</translation>
    </message>
    <message>
        <source>Employer</source>
        <translation>Poslodavac</translation>
    </message>
    <message>
        <source>Function</source>
        <translation>Funkcija</translation>
    </message>
    <message>
        <source>Reference Number</source>
        <translation>Referentni broj</translation>
    </message>
    <message>
        <source>Last Name</source>
        <translation>Prezime</translation>
    </message>
    <message>
        <source>Birth Place</source>
        <translation>Mjesto rođenja</translation>
    </message>
    <message>
        <source>Additional</source>
        <translation>Dodatno</translation>
    </message>
    <message>
        <source>Citizenship</source>
        <translation>Državljanstvo</translation>
    </message>
    <message>
        <source>Certificates</source>
        <translation>Certifikati</translation>
    </message>
    <message>
        <source>Identification Certificate</source>
        <translation>Certifikat za identifikaciju</translation>
    </message>
    <message>
        <source>Is Enabled</source>
        <translation>Omogućeno</translation>
    </message>
    <message>
        <source>Non Repudient</source>
        <translation>Neporecivost</translation>
    </message>
    <message>
        <source>Type</source>
        <translation>Vrsta</translation>
    </message>
    <message>
        <source>RSA 2048</source>
        <translation>RSA 2048</translation>
    </message>
    <message>
        <source>Certificate</source>
        <translation>Certifikat</translation>
    </message>
    <message>
        <source>Not Exists</source>
        <translation>Ne postoji</translation>
    </message>
    <message>
        <source>Private Key</source>
        <translation>Privatni ključ</translation>
    </message>
    <message>
        <source>Valid To</source>
        <translation>Vrijedi do</translation>
    </message>
    <message>
        <source>Additional Certificate</source>
        <translation>Dodatni certifikat</translation>
    </message>
    <message>
        <source>Signature Certificate</source>
        <translation>Certifikat za potpis</translation>
    </message>
    <message>
        <source>Pins</source>
        <translation>PIN-ovi</translation>
    </message>
    <message>
        <source>PUK</source>
        <translation>PUK</translation>
    </message>
    <message>
        <source>Minimum Length</source>
        <translation>Najmanja duljina</translation>
    </message>
    <message>
        <source>Maximum Length</source>
        <translation>Najveća duljina</translation>
    </message>
    <message>
        <source>Coding</source>
        <translation>Kodiranje</translation>
    </message>
    <message>
        <source>Alphanumeric (ASCII)</source>
        <translation>Alfanumerički (ASCII)</translation>
    </message>
    <message>
        <source>Numeric</source>
        <translation>Numerički</translation>
    </message>
    <message>
        <source>Maximum Tries</source>
        <translation>Najviše pokušaja</translation>
    </message>
    <message>
        <source>Remaining Tries</source>
        <translation>Preostalo pokušaja</translation>
    </message>
    <message>
        <source>Signature PIN</source>
        <translation>PIN za potpis</translation>
    </message>
    <message>
        <source>Identification PIN</source>
        <translation>PIN za identifikaciju</translation>
    </message>
    <message>
        <source>Admin PIN</source>
        <translation>Administratorski PIN</translation>
    </message>
    <message>
        <source>Application</source>
        <translation>Aplikacija</translation>
    </message>
    <message>
        <source>Reader</source>
        <translation>Čitač</translation>
    </message>
    <message>
        <source>Card</source>
        <translation>Kartica</translation>
    </message>
    <message>
        <source>Exit</source>
        <translation>Izlaz</translation>
    </message>
    <message>
        <source>Personalize Card</source>
        <translation>Personaliziraj karticu</translation>
    </message>
    <message>
        <source>Activate Card</source>
        <translation>Aktiviraj karticu</translation>
    </message>
    <message>
        <source>Change PIN</source>
        <translation>Promijeni PIN</translation>
    </message>
    <message>
        <source>Lock Card</source>
        <translation>Zaključaj karticu</translation>
    </message>
    <message>
        <source>Unlock Card</source>
        <translation>Otključaj karticu</translation>
    </message>
    <message>
        <source>Import Data</source>
        <translation>Uvezi podatke</translation>
    </message>
    <message>
        <source>English</source>
        <translation>Engleski</translation>
    </message>
    <message>
        <source>Croatian</source>
        <translation>Hrvatski</translation>
    </message>
    <message>
        <source>Change Signature PIN</source>
        <translation>Promijeni PIN za potpis</translation>
    </message>
    <message>
        <source>Change Identification PIN</source>
        <translation>Promijeni PIN za identifikaciju</translation>
    </message>
    <message>
        <source>Change Admin PIN</source>
        <translation>Promijeni administratorski PIN</translation>
    </message>
    <message>
        <source>Change PUK</source>
        <translation>Promijeni PUK</translation>
    </message>
    <message>
        <source>Initialize Card</source>
        <translation>Inicijaliziraj karticu</translation>
    </message>
    <message>
        <source>Install Applet</source>
        <translation>Instaliraj aplet</translation>
    </message>
    <message>
        <source>Unlock Identification PIN</source>
        <translation>Deblokiraj PIN za identifikaciju</translation>
    </message>
    <message>
        <source>Unlock Signature PIN</source>
        <translation>Deblokiraj PIN za potpis</translation>
    </message>
    <message>
        <source>Import  </source>
        <translation>Uvoz  </translation>
    </message>
    <message>
        <source>Import Certificates</source>
        <translation>Uvezi certifikate</translation>
    </message>
    <message>
        <source>Info</source>
        <translation>Informacije</translation>
    </message>
</context>
</TS>
