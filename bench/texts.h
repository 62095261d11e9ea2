// Hand-written sentences per language for the benchmark's generated texts:
// each with the punctuation, digits and symbols its documents carry.
#pragma once

#include <string_view>
#include <vector>

namespace bench {

// Supplies sample sentences with the number, date and CSV habits that go with them, one entry per
// language or group of related languages: "western" mixes French, German and Spanish. Every text
// is a view of a string literal, which lives as long as the program, so copying an entry copies no
// characters. A view of a temporary std::string put here would dangle. The sentences are finished
// texts and need not follow the entry's other fields: a French one groups digits with a no-break
// space although its entry says ".".
struct Language {
  std::string_view name;
  // Lists differ in length, from 5 sentences (turkish, thai) to 10 (russian, western), so an index
  // must be bounded by this list's own size. None is empty, which keeps a pick by remainder from
  // dividing by zero.
  std::vector<std::string_view> sentences;
  // In each entry with ',' here, the thousands mark is a comma as well, so a grouped amount such
  // as 1,250.00 contains the column separator and reads as two columns unless it is quoted. With
  // ';' neither number mark collides with it.
  char csv_separator;        // ';' where the comma is the decimal sign
  // A pattern of order and separator, not a strftime format. The korean entry adds "y.m.d", so
  // dots alone do not tell whether the day or the year comes first.
  std::string_view date;     // "d.m.y", "d/m/y", "y-m-d", "y/m/d"
  // A string and not a char because the no-break space takes two bytes in UTF-8. Together with
  // `decimal` it turns 1250.50 into 1.250,50 for turkish and 1,250.50 for hebrew.
  std::string_view thousands;  // between groups of digits in amounts
  std::string_view decimal;
};

// The no-break space, spelled out so that it is visible here.
#define NBSP "\u00A0"

// The table is built on the first call and then shared: as the function is inline, all source
// files that include this header get the same object. The reference stays valid until static
// objects are destroyed at exit, and C++ makes the first call from several threads build it just
// once.
inline const std::vector<Language>& languages() {
  // Entries are filled by position, in the order of the struct's fields. The last three are all
  // string views, so swapping the thousands and decimal marks still compiles and only shows in the
  // generated amounts.
  static const std::vector<Language> all = {
      {"russian",
       {"Москва — столица России, и это знает каждый школьник.",
        "«Мы выезжаем завтра в 7:30», — сказал Иван Петрович.",
        "Заказ №" NBSP "1547 отгружен со склада в Екатеринбурге.",
        "Ёлка стояла в углу, а под ней лежали подарки…",
        "Итого к оплате: 12" NBSP "345,67 руб. (с НДС 20" NBSP "%).",
        "Отчёт за III квартал подготовлен отделом «Финансы и учёт».",
        "Он спросил: „Ты придёшь?“ — и, не дождавшись ответа, ушёл.",
        "В понедельник, вторник и среду офис работает с 9:00 до 18:00.",
        "Съешь же ещё этих мягких французских булок да выпей чаю.",
        "ВНИМАНИЕ! Плановые работы на сервере начнутся в 23:00 по МСК."},
       ';', "d.m.y", NBSP, ","},
      {"western",
       {"«" NBSP "Bonjour, dit-elle, vous êtes en retard" NBSP "!" NBSP "»",
        "L’été dernier, nous sommes allés à Besançon — c’était magnifique…",
        "Prix unitaire" NBSP ": 1" NBSP "299,00" NBSP "€ TTC" NBSP "; livraison offerte dès 50" NBSP "€.",
        "Die Straße führt über die Brücke zum Bahnhof; „Pünktlichkeit“ ist hier Pflicht.",
        "Größe: 42 – Menge: 3 Stück – Lieferung spätestens übermorgen.",
        "Österreichs Bürger wählten am Sonntag ‚ihren‘ Bürgermeister.",
        "¿Dónde está la estación? ¡Allí, junto a la plaza Mayor!",
        "El niño comió jamón y señaló el año 1998 en el calendario.",
        "Señora Muñoz: su pedido nº 4521 llegará el 3 de febrero.",
        "Ça coûte cher, mais l’œuvre de Zoë est vraiment très réussie."},
       ';', "d.m.y", ".", ","},
      {"central",
       {"Zażółć gęślą jaźń — mówią, że to najtrudniejsze zdanie.",
        "„Dzień dobry”, powiedział pan Łukasz, wchodząc do sklepu.",
        "Faktura nr 17/2024, kwota do zapłaty: 2" NBSP "450,00 zł.",
        "Příliš žluťoučký kůň úpěl ďábelské ódy.",
        "Schůzka se koná v úterý 14. května v 9:30 – místnost č. 214.",
        "„Ještě jednou,“ řekla Věra, „a půjdu domů.“",
        "Świętokrzyskie lasy są piękne jesienią, zwłaszcza w październiku…",
        "Účastníci se sejdou před nádražím ve čtvrtek ráno."},
       ';', "d.m.y", NBSP, ","},
      {"baltic",
       {"Ąžuolas augo prie kelio, o šalia – senas šulinys.",
        "„Labas rytas“, – pasakė Jonas ir nusišypsojo.",
        "Sąskaita Nr. 3381, suma 1" NBSP "204,50 €.",
        "Rīgā šodien līst, un vējš pūš no jūras.",
        "Ķēķis, ņemot vērā ģimenes vēlmes, tika pārbūvēts.",
        "Vilniaus senamiestis įtrauktas į UNESCO paveldo sąrašą."},
       ';', "y-m-d", NBSP, ","},
      {"turkish",
       {"İstanbul’da hava bugün güneşli; akşam yağmur bekleniyor.",
        "“Günaydın,” dedi Ayşe, “çay hazır mı?”",
        "Fatura no. 2291 – tutar: 3.450,75 TL.",
        "Öğrenciler şehrin eski çarşısını ziyaret ettiler.",
        "Toplantı salı günü saat 14:00’te başlayacak…"},
       ';', "d.m.y", ".", ","},
      {"greek",
       {"Η Αθήνα είναι η πρωτεύουσα της Ελλάδας — και η μεγαλύτερη πόλη της.",
        "«Καλημέρα», είπε η Μαρία· «θα έρθεις αύριο;»",
        "Τιμολόγιο αρ. 1183, ποσό 1.250,00" NBSP "€.",
        "Ο Όλυμπος, το ψηλότερο βουνό, βρίσκεται στη Θεσσαλία…",
        "Διευκρινίσεις: ΦΠΑ 24" NBSP "%, παράδοση εντός 3 εργάσιμων ημερών.",
        "Ξεσκεπάζω την ψυχοφθόρα βδελυγμία."},
       ';', "d/m/y", ".", ","},
      {"hebrew",
       {"שלום, מה שלומך היום?",
        "״אני אגיע מחר בבוקר״, אמר דוד — ויצא מהחדר.",
        "חשבונית מס׳ 4417, סכום: 1,320.00 ₪.",
        "ירושלים היא עיר עתיקה עם היסטוריה ארוכה.",
        "הפגישה נקבעה ליום שלישי בשעה 10:30.",
        "דג סקרן שט בים מאוכזב ולפתע מצא חברה…"},
       ',', "d.m.y", ",", "."},
      {"arabic",
       {"مرحباً بكم في مدينة القاهرة، عاصمة مصر.",
        "«سنصل غداً صباحاً»، قال أحمد؛ ثم غادر الغرفة.",
        "فاتورة رقم 1234، المبلغ: 2,500 جنيه.",
        "هل قرأت الكتاب الجديد؟ إنه رائع جداً!",
        "يبدأ الاجتماع في الساعة العاشرة — القاعة 3…",
        "نص حكيم له سر قاطع وذو شأن عظيم مكتوب على ثوب أخضر."},
       ',', "y/m/d", ",", "."},
      {"thai",
       {"สวัสดีครับ วันนี้อากาศดีมาก",
        "ใบแจ้งหนี้เลขที่ 5521 จำนวนเงิน 1,250.00 บาท",
        "“เราจะไปเชียงใหม่พรุ่งนี้” เขากล่าว…",
        "กรุงเทพมหานครเป็นเมืองหลวงของประเทศไทย",
        "การประชุมจะเริ่มเวลา 09:30 น. ที่ห้อง 204"},
       ',', "d/m/y", ",", "."},
      {"japanese",
       {"東京は日本の首都であり、人口は約1400万人です。",
        "「明日の会議は午前10時から始まります」と田中さんが言った。",
        "注文番号：２０２４０３１５（合計　１２，８００円）",
        "彼女は『雪国』を読み終えて、窓の外を眺めた…",
        "ＪＲ山手線は東京駅から新宿駅まで約３０分かかります。",
        "価格：1,980円（税込）・送料無料・在庫あり",
        "カタカナとひらがなと漢字を組み合わせて文章を書きます。"},
       ',', "y/m/d", ",", "."},
      {"chinese-simplified",
       {"北京是中华人民共和国的首都，也是全国的政治和文化中心。",
        "“明天上午九点开会，”王经理说，“请大家准时参加。”",
        "订单编号：20240315，金额：1,280.00元（含税）。",
        "《红楼梦》是中国古典小说的巅峰之作……",
        "会议时间：下午2:30至4:00，地点：三楼会议室。",
        "请注意：系统将于今晚23:00进行维护；届时暂停服务！"},
       ',', "y-m-d", ",", "."},
      {"chinese-traditional",
       {"臺北是臺灣最大的城市，也是政治與經濟的中心。",
        "「明天早上九點開會，」王經理說，「請大家準時出席。」",
        "訂單編號：20240315，金額：新臺幣1,280元（含稅）。",
        "《紅樓夢》是中國古典小說的巔峰之作……",
        "請注意：系統將於今晚23:00進行維護；屆時暫停服務！"},
       ',', "y/m/d", ",", "."},
      {"korean",
       {"서울은 대한민국의 수도이며 가장 큰 도시입니다.",
        "“내일 오전 10시에 회의가 있습니다,” 김 부장이 말했다.",
        "주문 번호: 2024-0315, 금액: 12,800원 (부가세 포함).",
        "한국어는 한글로 쓰며, 세종대왕이 1443년에 창제하였다…",
        "다람쥐 헌 쳇바퀴에 타고파."},
       ',', "y.m.d", ",", "."},
  };
  return all;
}

#undef NBSP

}  // namespace bench
